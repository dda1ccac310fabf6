-- A recursive-descent evaluator for generated arithmetic expressions (+, -, *, parentheses), modulo 10007.
local rounds = tonumber(io.read("l") or "") or 40
local src, pos, len
local seed = 5

local function rnd(n)
  seed = (seed * 75 + 74) % 65537
  return seed % n
end

local function gen(depth)
  local leaf = depth == 0
  if not leaf then leaf = rnd(4) == 0 end
  if leaf then
    return tostring(rnd(1000))
  end
  local a = gen(depth - 1)
  local op
  local c = rnd(3)
  if c == 0 then op = " + " elseif c == 1 then op = " - " else op = " * " end
  local b = gen(depth - 1)
  if rnd(3) == 0 then return "(" .. a .. op .. b .. ")" else return a .. op .. b end
end

local function peek()
  while pos <= len do
    local c = string.sub(src, pos, pos)
    if c == " " then pos = pos + 1 else return c end
  end
  return ""
end

local function isDigit()
  if pos <= len then
    local c = string.sub(src, pos, pos)
    if c >= "0" and c <= "9" then return true end
  end
  return false
end

local expr

local function factor()
  local v
  if peek() == "(" then
    pos = pos + 1
    v = expr()
    if peek() == ")" then pos = pos + 1 end
  else
    v = 0
    while isDigit() do
      v = v * 10 + string.byte(src, pos) - 48
      pos = pos + 1
    end
  end
  return v % 10007
end

local function term()
  local v = factor()
  while peek() == "*" do
    pos = pos + 1
    v = (v * factor()) % 10007
  end
  return v
end

expr = function()
  local v = term()
  local c = peek()
  while c == "+" or c == "-" do
    pos = pos + 1
    if c == "+" then v = (v + term()) % 10007 else v = (v - term() + 10007) % 10007 end
    c = peek()
  end
  return v
end

local total, chars = 0, 0
for r = 1, rounds do
  for k = 1, 200 do
    src = gen(8)
    len = #src
    chars = chars + len
    pos = 1
    total = (total + expr()) % 1000003
  end
end
print("exprcalc " .. chars .. " " .. total)
