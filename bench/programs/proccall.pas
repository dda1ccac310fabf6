program proccallp; {$mode delphi}{$H+}
{ Calls through procedural variables: a table of operations, a fold that takes one as a parameter, a visitor. }
uses SysUtils;
type
  TIntOp = function(a, b: Integer): Integer;
  TVisit = procedure(v: Integer);
var
  ops: array[0..3] of TIntOp;
  visit: TVisit;
  data: array of Integer;
  n, i, r, rounds, acc, visited, check: Integer;
  s: string;

function AddOp(a, b: Integer): Integer; begin Result := (a + b) mod 1000003; end;
function SubOp(a, b: Integer): Integer; begin Result := (a - b + 1000003) mod 1000003; end;
function MulOp(a, b: Integer): Integer; begin Result := (a * (b mod 1000) + 1) mod 1000003; end;
function MaxOp(a, b: Integer): Integer; begin if a > b then Result := a else Result := b; end;

procedure CountVisit(v: Integer); begin visited := visited + 1; acc := (acc + v) mod 1000003; end;
procedure OddVisit(v: Integer); begin if v mod 2 = 1 then visited := visited + 1; end;

function Fold(f: TIntOp; start: Integer): Integer;
var i, v: Integer;
begin
  v := start;
  for i := 0 to n - 1 do v := f(v, data[i]);
  Result := v;
end;

begin
  s := '';
  if not Eof(Input) then ReadLn(s);
  if s = '' then rounds := 300 else rounds := StrToInt(s);
  ops[0] := @AddOp; ops[1] := @SubOp; ops[2] := @MulOp; ops[3] := @MaxOp;
  n := 10000;
  SetLength(data, n);
  for i := 0 to n - 1 do data[i] := (i * 7919) mod 10007;
  check := 0; acc := 0; visited := 0;
  for r := 1 to rounds do
  begin
    for i := 0 to 3 do check := (check + Fold(ops[i], check mod 1000 + r)) mod 1000003;
    for i := 0 to n - 1 do check := ops[(i + r) mod 4](check, data[i]);
    if r mod 2 = 0 then visit := @CountVisit else visit := @OddVisit;
    for i := 0 to n - 1 do visit(data[i]);
  end;
  WriteLn('proccall ' + IntToStr(check) + ' ' + IntToStr(acc) + ' ' + IntToStr(visited));
end.
