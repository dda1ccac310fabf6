-- A hand-made hash table: string keys, separate chaining through index arrays, inserts, lookups.
local rounds = tonumber(io.read("l") or "") or 6
local Buckets = 4093
local head, next, keys, vals = {}, {}, {}, {}
local used = 0

local function hash(k)
  local h = 0
  for i = 1, #k do
    h = (h * 31 + string.byte(k, i)) % 1000003
  end
  return h % Buckets
end

local function find(k)
  local e = head[hash(k)]
  local result = -1
  while e >= 0 do
    if keys[e] == k then
      result = e
      e = -1
    else
      e = next[e]
    end
  end
  return result
end

local function put(k, v)
  local e = find(k)
  if e >= 0 then
    vals[e] = v
  else
    local b = hash(k)
    keys[used] = k
    vals[used] = v
    next[used] = head[b]
    head[b] = used
    used = used + 1
  end
end

local n = 20000
local seed = 11
local found, sum = 0, 0
for r = 1, rounds do
  for i = 0, Buckets - 1 do head[i] = -1 end
  used = 0
  for i = 1, n do
    seed = (seed * 75 + 74) % 65537
    put("key" .. tostring(seed % 15000), i)
  end
  for i = 0, 29999 do
    local e = find("key" .. tostring(i))
    if e >= 0 then
      found = found + 1
      sum = (sum + vals[e]) % 1000003
    end
  end
end
print("hashtable " .. used .. " " .. found .. " " .. sum)
