-- The Mandelbrot set over Double: iterations per point of a grid, summed.
local rounds = tonumber(io.read("l") or "") or 48
local w, h, maxIter = 100, 75, 100
local x0, y0 = -2.0, -1.125
local stepX, stepY = 3.0 / w, 2.25 / h
local inside, total = 0, 0
for r = 1, rounds do
  for y = 0, h - 1 do
    local ci = y0 + y * stepY
    for x = 0, w - 1 do
      local cr = x0 + x * stepX
      local zr, zi = 0.0, 0.0
      local it = 0
      while it < maxIter and zr * zr + zi * zi <= 4.0 do
        local t = zr * zr - zi * zi + cr
        zi = 2.0 * zr * zi + ci
        zr = t
        it = it + 1
      end
      if it == maxIter then inside = inside + 1 end
      total = total + it
    end
  end
end
print("mandel " .. inside .. " " .. total)
