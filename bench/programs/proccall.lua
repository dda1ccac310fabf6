-- Calls through function values: a table of operations, a fold that takes one as a parameter, a visitor.
local rounds = tonumber(io.read("l") or "") or 300
local n = 10000
local data = {}
local acc, visited, check = 0, 0, 0

local function addOp(a, b) return (a + b) % 1000003 end
local function subOp(a, b) return (a - b + 1000003) % 1000003 end
local function mulOp(a, b) return (a * (b % 1000) + 1) % 1000003 end
local function maxOp(a, b) if a > b then return a else return b end end

local function countVisit(v) visited = visited + 1; acc = (acc + v) % 1000003 end
local function oddVisit(v) if v % 2 == 1 then visited = visited + 1 end end

local function fold(f, start)
  local v = start
  for i = 0, n - 1 do v = f(v, data[i]) end
  return v
end

local ops = { [0] = addOp, subOp, mulOp, maxOp }
for i = 0, n - 1 do data[i] = (i * 7919) % 10007 end
for r = 1, rounds do
  for i = 0, 3 do check = (check + fold(ops[i], check % 1000 + r)) % 1000003 end
  for i = 0, n - 1 do check = ops[(i + r) % 4](check, data[i]) end
  local visit
  if r % 2 == 0 then visit = countVisit else visit = oddVisit end
  for i = 0, n - 1 do visit(data[i]) end
end
print("proccall " .. check .. " " .. acc .. " " .. visited)
