-- A word scanner: splits a generated text into words with sub, upper-cases them and looks them up with find.
local rounds = tonumber(io.read("l") or "") or 150
local Vocabulary = "the quick brown fox jumps over a lazy dog and sings of music night river Song Album "
  .. "artist Playlist shuffle stop play again loud quiet of The And strange melody "
local StopWords = " THE A AND OF OVER "
local vocab = {}
local s = Vocabulary
while #s > 0 do
  local i = string.find(s, " ", 1, true)
  vocab[#vocab + 1] = string.sub(s, 1, i - 1)
  s = string.sub(s, i + 1)
end
local seed = 17
local parts = {}
for k = 1, 5000 do
  seed = (seed * 75 + 74) % 65537
  parts[#parts + 1] = vocab[seed % #vocab + 1]
  if seed % 7 == 0 then parts[#parts + 1] = ", " else parts[#parts + 1] = " " end
end
local text = table.concat(parts)
local nWords, nStop, nLong, nS, letters = 0, 0, 0, 0, 0
for r = 1, rounds do
  local inWord = false
  local start = 1
  for i = 1, #text + 1 do
    local c
    if i <= #text then c = string.sub(text, i, i) else c = " " end
    if (c >= "a" and c <= "z") or (c >= "A" and c <= "Z") then
      if not inWord then inWord = true; start = i end
    elseif inWord then
      inWord = false
      local w = string.upper(string.sub(text, start, i - 1))
      nWords = nWords + 1
      letters = letters + #w
      if string.find(StopWords, " " .. w .. " ", 1, true) then nStop = nStop + 1
      elseif #w > 5 then nLong = nLong + 1 end
      if string.sub(w, 1, 1) == "S" then nS = nS + 1 end
    end
  end
end
print("words " .. nWords .. " " .. nStop .. " " .. nLong .. " " .. nS .. " " .. letters)
