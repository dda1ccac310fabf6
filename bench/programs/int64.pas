program int64p; {$mode delphi}{$H+}
{ Int64 arithmetic: two multiplicative generators modulo 2^31 - 1, greatest common divisors, and sums past 32 bits. }
uses SysUtils;
var
  x, y, a, b, t, total, maxGcd, sumGcd: Int64;
  i, r, rounds, coprime: Integer;
  s: string;
begin
  s := '';
  if not Eof(Input) then ReadLn(s);
  if s = '' then rounds := 30 else rounds := StrToInt(s);
  x := 12345; y := 67890;
  total := 0; maxGcd := 0; sumGcd := 0; coprime := 0;
  for r := 1 to rounds do
    for i := 1 to 100000 do
    begin
      x := (x * 48271) mod 2147483647;
      y := (y * 69621) mod 2147483647;
      a := x mod 1000000 + 1;
      b := y mod 1000000 + 1;
      while b <> 0 do
      begin
        t := a mod b;
        a := b;
        b := t;
      end;
      if a = 1 then coprime := coprime + 1;
      if a > maxGcd then maxGcd := a;
      sumGcd := sumGcd + a;
      total := (total + x * 3 + y) mod 1000000000000037;
    end;
  WriteLn('int64 ' + IntToStr(total) + ' ' + IntToStr(sumGcd) + ' ' + IntToStr(maxGcd) + ' ' + IntToStr(coprime));
end.
