program exprcalcp; {$mode delphi}{$H+}
{ A recursive-descent evaluator for generated arithmetic expressions (+, -, *, parentheses), modulo 10007. }
uses SysUtils;
var
  src: string;
  pos, len, seed, r, k, rounds, total, chars: Integer;
  s: string;

function Rnd(n: Integer): Integer;
begin
  seed := (seed * 75 + 74) mod 65537;
  Result := seed mod n;
end;

function Gen(depth: Integer): string;
var a, b, op: string; leaf: Boolean;
begin
  leaf := depth = 0;
  if not leaf then leaf := Rnd(4) = 0;
  if leaf then
    Result := IntToStr(Rnd(1000))
  else
  begin
    a := Gen(depth - 1);
    case Rnd(3) of
      0: op := ' + ';
      1: op := ' - ';
    else
      op := ' * ';
    end;
    b := Gen(depth - 1);
    if Rnd(3) = 0 then Result := '(' + a + op + b + ')' else Result := a + op + b;
  end;
end;

function Peek: Char;
begin
  Result := #0;
  while pos <= len do
    if src[pos] = ' ' then
      pos := pos + 1
    else
    begin
      Result := src[pos];
      Break;
    end;
end;

function IsDigit: Boolean;
begin
  Result := False;
  if pos <= len then
    if (src[pos] >= '0') and (src[pos] <= '9') then Result := True;
end;

function Expr: Integer; forward;

function Factor: Integer;
var v: Integer;
begin
  if Peek = '(' then
  begin
    pos := pos + 1;
    v := Expr;
    if Peek = ')' then pos := pos + 1;
  end
  else
  begin
    v := 0;
    while IsDigit do
    begin
      v := v * 10 + Ord(src[pos]) - Ord('0');
      pos := pos + 1;
    end;
  end;
  Result := v mod 10007;
end;

function Term: Integer;
var v: Integer;
begin
  v := Factor;
  while Peek = '*' do
  begin
    pos := pos + 1;
    v := (v * Factor) mod 10007;
  end;
  Result := v;
end;

function Expr: Integer;
var v: Integer; c: Char;
begin
  v := Term;
  c := Peek;
  while (c = '+') or (c = '-') do
  begin
    pos := pos + 1;
    if c = '+' then v := (v + Term) mod 10007 else v := (v - Term + 10007) mod 10007;
    c := Peek;
  end;
  Result := v;
end;

begin
  s := '';
  if not Eof(Input) then ReadLn(s);
  if s = '' then rounds := 40 else rounds := StrToInt(s);
  seed := 5;
  total := 0; chars := 0;
  for r := 1 to rounds do
    for k := 1 to 200 do
    begin
      src := Gen(8);
      len := Length(src);
      chars := chars + len;
      pos := 1;
      total := (total + Expr) mod 1000003;
    end;
  WriteLn('exprcalc ' + IntToStr(chars) + ' ' + IntToStr(total));
end.
