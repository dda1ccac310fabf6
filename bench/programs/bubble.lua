-- Bubble sort of an array of integers, refilled from a small generator every round.
local rounds = tonumber(io.read("l") or "") or 48
local n = 1000
local a = {}
local seed = 42
local check = 0
for r = 1, rounds do
  for i = 0, n - 1 do
    seed = (seed * 75 + 74) % 65537
    a[i] = seed
  end
  for i = n - 1, 1, -1 do
    local swapped = false
    for j = 0, i - 1 do
      if a[j] > a[j + 1] then
        a[j], a[j + 1] = a[j + 1], a[j]
        swapped = true
      end
    end
    if not swapped then break end
  end
  for i = 1, n - 1 do
    if a[i - 1] > a[i] then check = -1000000 end
  end
  check = (check + a[0] + a[math.floor(n / 2)] * 3 + a[n - 1] * 7) % 1000003
end
print("bubble " .. check)
