-- Sets: sets of small integers (tables of keys) combined by union, intersection and difference,
-- and a text classified with sets of characters.
local rounds = tonumber(io.read("l") or "") or 25

local function set(list)
  local t = {}
  for _, v in ipairs(list) do t[v] = true end
  return t
end

local function union(a, b)
  local t = {}
  for k in pairs(a) do t[k] = true end
  for k in pairs(b) do t[k] = true end
  return t
end

local function intersection(a, b)
  local t = {}
  for k in pairs(a) do if b[k] then t[k] = true end end
  return t
end

local function difference(a, b)
  local t = {}
  for k in pairs(a) do if not b[k] then t[k] = true end end
  return t
end

local vowels = set { "a", "e", "i", "o", "u", "A", "E", "I", "O", "U" }
local digits = set { "0", "1", "2", "3", "4", "5", "6", "7", "8", "9" }
local marks = set { ".", ",", ";", ":", "!", "?" }
local parts = {}
for i = 1, 200 do
  parts[#parts + 1] = "Track " .. (i * 37) .. ": Once upon a time, in a quiet place; again? Yes!\n"
end
local text = table.concat(parts)
local seed = 9
local nu, nb, na, nv, nd, nm = 0, 0, 0, 0, 0, 0
for r = 1, rounds do
  for k = 1, 2000 do
    local a, b = {}, {}
    for j = 1, 12 do
      seed = (seed * 75 + 74) % 65537
      a[seed % 256] = true
      seed = (seed * 75 + 74) % 65537
      b[seed % 64] = true
    end
    a[k % 256] = nil
    local u = union(a, b)
    local both = intersection(a, b)
    local onlyA = difference(a, b)
    for i = 0, 63 do
      if u[i] then nu = nu + 1 end
      if both[i] then nb = nb + 1 end
      if onlyA[i] then na = na + 1 end
    end
  end
  for i = 1, #text do
    local c = string.sub(text, i, i)
    if vowels[c] then nv = nv + 1
    elseif digits[c] then nd = nd + 1
    elseif marks[c] then nm = nm + 1
    end
  end
end
print("sets " .. nu .. " " .. nb .. " " .. na .. " " .. nv .. " " .. nd .. " " .. nm)
