-- A playlist script: lists the mp3 files below a folder (read from standard input) with find, shuffles them,
-- takes each path apart with find and sub and filters the titles.
local root = io.read("l")
local rounds = tonumber(io.read("l") or "") or 40

local function listFiles(mask, files)
  local pipe = io.popen("find '" .. root .. "' -type f -name '" .. mask .. "'")
  for line in pipe:lines() do files[#files + 1] = line end
  pipe:close()
end

local total, live, remix, kept, keptChars, night, early = 0, 0, 0, 0, 0, 0, 0
for r = 1, rounds do
  local files = {}
  listFiles("*.mp3", files)
  local n = #files
  listFiles("[a-c]*.mp3", files)
  early = early + #files - n
  for i = #files, 2, -1 do
    local j = math.random(i)
    files[i], files[j] = files[j], files[i]
  end
  n = #files
  total = total + n
  for i = 1, n do
    local f = files[i]
    local rel = string.sub(f, #root + 2)
    local p = string.find(rel, "/", 1, true)
    local artist = string.sub(rel, 1, p - 1)
    rel = string.sub(rel, p + 1)
    p = string.find(rel, "/", 1, true)
    local album = string.sub(rel, 1, p - 1)
    local name = string.sub(rel, p + 1)
    local title = string.sub(name, 1, #name - 4)
    if string.find(string.upper(title), "LIVE", 1, true) then
      live = live + 1
    elseif string.find(string.lower(title), "remix", 1, true) then
      remix = remix + 1
    else
      kept = kept + 1
      local entry = string.upper(artist) .. " / " .. album .. " - " .. title
      keptChars = keptChars + #entry
      if string.upper(string.sub(title, 1, 5)) == "NIGHT" then night = night + 1 end
    end
  end
end
print("playlist " .. total .. " " .. early .. " " .. live .. " " .. remix .. " " .. kept .. " " .. keptChars .. " " .. night)
