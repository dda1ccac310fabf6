program mandelp; {$mode delphi}{$H+}
{ The Mandelbrot set over Double: iterations per point of a grid, summed. }
uses SysUtils;
var
  w, h, x, y, it, maxIter, inside, total, r, rounds: Integer;
  cr, ci, zr, zi, t, x0, y0, stepX, stepY, two, four, zero: Double;
  s: string;
begin
  s := '';
  if not Eof(Input) then ReadLn(s);
  if s = '' then rounds := 48 else rounds := StrToInt(s);
  w := 100; h := 75; maxIter := 100;
  x0 := -2.0; y0 := -1.125; two := 2.0; four := 4.0; zero := 0.0;
  stepX := 3.0; stepX := stepX / w;
  stepY := 2.25; stepY := stepY / h;
  inside := 0; total := 0;
  for r := 1 to rounds do
    for y := 0 to h - 1 do
    begin
      ci := y0 + y * stepY;
      for x := 0 to w - 1 do
      begin
        cr := x0 + x * stepX;
        zr := zero; zi := zero;
        it := 0;
        while (it < maxIter) and (zr * zr + zi * zi <= four) do
        begin
          t := zr * zr - zi * zi + cr;
          zi := two * zr * zi + ci;
          zr := t;
          it := it + 1;
        end;
        if it = maxIter then inside := inside + 1;
        total := total + it;
      end;
    end;
  WriteLn('mandel ' + IntToStr(inside) + ' ' + IntToStr(total));
end.
