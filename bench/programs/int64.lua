-- 64-bit integer arithmetic: two multiplicative generators modulo 2^31 - 1, greatest common divisors, and sums past 32 bits.
local rounds = tonumber(io.read("l") or "") or 30
local x, y = 12345, 67890
local total, maxGcd, sumGcd, coprime = 0, 0, 0, 0
for r = 1, rounds do
  for i = 1, 100000 do
    x = (x * 48271) % 2147483647
    y = (y * 69621) % 2147483647
    local a = x % 1000000 + 1
    local b = y % 1000000 + 1
    while b ~= 0 do
      local t = a % b
      a = b
      b = t
    end
    if a == 1 then coprime = coprime + 1 end
    if a > maxGcd then maxGcd = a end
    sumGcd = sumGcd + a
    total = (total + x * 3 + y) % 1000000000000037
  end
end
print(string.format("int64 %d %d %d %d", total, sumGcd, maxGcd, coprime))
