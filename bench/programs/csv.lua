-- Builds a CSV text line by line, then splits it into lines and fields with sub and find.
local rounds = tonumber(io.read("l") or "") or 40
local rows = 5000

local function nextField(rest)
  local p = string.find(rest, ",", 1, true)
  if p == nil then return rest, "" end
  return string.sub(rest, 1, p - 1), string.sub(rest, p + 1)
end

local seed = 1
local total, sevens, lines = 0, 0, 0
for r = 1, rounds do
  local parts = {}
  for i = 1, rows do
    seed = (seed * 75 + 74) % 65537
    parts[#parts + 1] = tostring(i) .. ",item" .. tostring(seed % 1000) .. "," .. tostring(seed % 50) .. ","
      .. tostring(seed % 997) .. "\n"
  end
  local text = table.concat(parts)
  local start = 1
  for i = 1, #text do
    if string.byte(text, i) == 10 then
      local line = string.sub(text, start, i - 1)
      start = i + 1
      lines = lines + 1
      local field, name, qty, price
      field, line = nextField(line)
      name, line = nextField(line)
      qty, line = nextField(line)
      price, line = nextField(line)
      total = (total + tonumber(qty) * tonumber(price) + tonumber(field)) % 1000003
      if string.find(name, "7", 1, true) then sevens = sevens + 1 end
    end
  end
end
print("csv " .. lines .. " " .. total .. " " .. sevens)
