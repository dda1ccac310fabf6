program csvp; {$mode delphi}{$H+}
{ Builds a CSV text line by line, then splits it into lines and fields with Copy and Pos. }
uses SysUtils;
var
  text, line, field, name: string;
  rows, i, r, rounds, seed, start, qty, price, total, sevens, lines: Integer;
  s: string;

function NextField(var rest: string): string;
var p: Integer;
begin
  p := Pos(',', rest);
  if p = 0 then
  begin
    Result := rest;
    rest := '';
  end
  else
  begin
    Result := Copy(rest, 1, p - 1);
    rest := Copy(rest, p + 1, Length(rest) - p);
  end;
end;

begin
  s := '';
  if not Eof(Input) then ReadLn(s);
  if s = '' then rounds := 40 else rounds := StrToInt(s);
  rows := 5000;
  seed := 1;
  total := 0; sevens := 0; lines := 0;
  for r := 1 to rounds do
  begin
    text := '';
    for i := 1 to rows do
    begin
      seed := (seed * 75 + 74) mod 65537;
      text := text + IntToStr(i) + ',item' + IntToStr(seed mod 1000) + ',' + IntToStr(seed mod 50) + ','
        + IntToStr(seed mod 997) + #10;
    end;
    start := 1;
    for i := 1 to Length(text) do
      if text[i] = #10 then
      begin
        line := Copy(text, start, i - start);
        start := i + 1;
        lines := lines + 1;
        field := NextField(line);
        name := NextField(line);
        qty := StrToInt(NextField(line));
        price := StrToInt(NextField(line));
        total := (total + qty * price + StrToInt(field)) mod 1000003;
        if Pos('7', name) > 0 then sevens := sevens + 1;
      end;
  end;
  WriteLn('csv ' + IntToStr(lines) + ' ' + IntToStr(total) + ' ' + IntToStr(sevens));
end.
