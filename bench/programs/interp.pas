program interpp; {$mode delphi}{$H+}
{ A small stack machine: a bytecode program in arrays, run by a loop that dispatches with case. }
uses SysUtils;
const
  opPush = 0; opLoad = 1; opStore = 2; opAdd = 3; opSub = 4; opMul = 5; opMod = 6;
  opLt = 7; opJmp = 8; opJz = 9; opHalt = 10;
var
  code, arg: array of Integer;
  count: Integer;
  vars: array[0..7] of Integer;
  stack: array[0..63] of Integer;
  r, rounds, total, loopAt, exitAt: Integer;
  s: string;

procedure Emit(op, a: Integer);
begin
  code[count] := op;
  arg[count] := a;
  count := count + 1;
end;

function Run: Integer;
var pc, sp, op: Integer; running: Boolean;
begin
  pc := 0; sp := 0;
  running := True;
  while running do
  begin
    op := code[pc];
    pc := pc + 1;
    case op of
      opPush: begin stack[sp] := arg[pc - 1]; sp := sp + 1; end;
      opLoad: begin stack[sp] := vars[arg[pc - 1]]; sp := sp + 1; end;
      opStore: begin sp := sp - 1; vars[arg[pc - 1]] := stack[sp]; end;
      opAdd: begin sp := sp - 1; stack[sp - 1] := stack[sp - 1] + stack[sp]; end;
      opSub: begin sp := sp - 1; stack[sp - 1] := stack[sp - 1] - stack[sp]; end;
      opMul: begin sp := sp - 1; stack[sp - 1] := stack[sp - 1] * stack[sp]; end;
      opMod: begin sp := sp - 1; stack[sp - 1] := stack[sp - 1] mod stack[sp]; end;
      opLt:
        begin
          sp := sp - 1;
          if stack[sp - 1] < stack[sp] then stack[sp - 1] := 1 else stack[sp - 1] := 0;
        end;
      opJmp: pc := arg[pc - 1];
      opJz: begin sp := sp - 1; if stack[sp] = 0 then pc := arg[pc - 1]; end;
      opHalt: running := False;
    end;
  end;
  Result := stack[sp - 1];
end;

begin
  s := '';
  if not Eof(Input) then ReadLn(s);
  if s = '' then rounds := 24 else rounds := StrToInt(s);
  SetLength(code, 64);
  SetLength(arg, 64);
  count := 0;
  { i := 0; s := 0; while i < 20000 do begin s := (s + i * i mod 7 + i) mod 1000003; i := i + 1 end }
  Emit(opPush, 0); Emit(opStore, 0);
  Emit(opPush, 0); Emit(opStore, 1);
  loopAt := count;
  Emit(opLoad, 0); Emit(opPush, 20000); Emit(opLt, 0);
  exitAt := count;
  Emit(opJz, 0);
  Emit(opLoad, 1); Emit(opLoad, 0); Emit(opLoad, 0); Emit(opMul, 0); Emit(opPush, 7); Emit(opMod, 0);
  Emit(opAdd, 0); Emit(opLoad, 0); Emit(opAdd, 0); Emit(opPush, 1000003); Emit(opMod, 0); Emit(opStore, 1);
  Emit(opLoad, 0); Emit(opPush, 1); Emit(opAdd, 0); Emit(opStore, 0);
  Emit(opJmp, loopAt);
  arg[exitAt] := count;
  Emit(opLoad, 1); Emit(opHalt, 0);
  total := 0;
  for r := 1 to rounds do
  begin
    vars[2] := r;
    total := (total + Run + r) mod 1000003;
  end;
  WriteLn('interp ' + IntToStr(count) + ' ' + IntToStr(total));
end.
