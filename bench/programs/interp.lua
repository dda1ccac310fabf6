-- A small stack machine: a bytecode program in arrays, run by a loop that dispatches with if-chains.
local rounds = tonumber(io.read("l") or "") or 24
local opPush, opLoad, opStore, opAdd, opSub, opMul, opMod = 0, 1, 2, 3, 4, 5, 6
local opLt, opJmp, opJz, opHalt = 7, 8, 9, 10
local code, arg = {}, {}
local count = 0
local vars, stack = {}, {}
for i = 0, 7 do vars[i] = 0 end
for i = 0, 63 do stack[i] = 0 end

local function emit(op, a)
  code[count] = op
  arg[count] = a
  count = count + 1
end

local function run()
  local pc, sp = 0, 0
  local running = true
  while running do
    local op = code[pc]
    pc = pc + 1
    if op == opPush then stack[sp] = arg[pc - 1]; sp = sp + 1
    elseif op == opLoad then stack[sp] = vars[arg[pc - 1]]; sp = sp + 1
    elseif op == opStore then sp = sp - 1; vars[arg[pc - 1]] = stack[sp]
    elseif op == opAdd then sp = sp - 1; stack[sp - 1] = stack[sp - 1] + stack[sp]
    elseif op == opSub then sp = sp - 1; stack[sp - 1] = stack[sp - 1] - stack[sp]
    elseif op == opMul then sp = sp - 1; stack[sp - 1] = stack[sp - 1] * stack[sp]
    elseif op == opMod then sp = sp - 1; stack[sp - 1] = stack[sp - 1] % stack[sp]
    elseif op == opLt then
      sp = sp - 1
      if stack[sp - 1] < stack[sp] then stack[sp - 1] = 1 else stack[sp - 1] = 0 end
    elseif op == opJmp then pc = arg[pc - 1]
    elseif op == opJz then sp = sp - 1; if stack[sp] == 0 then pc = arg[pc - 1] end
    elseif op == opHalt then running = false
    end
  end
  return stack[sp - 1]
end

-- i := 0; s := 0; while i < 20000 do begin s := (s + i * i mod 7 + i) mod 1000003; i := i + 1 end
emit(opPush, 0); emit(opStore, 0)
emit(opPush, 0); emit(opStore, 1)
local loopAt = count
emit(opLoad, 0); emit(opPush, 20000); emit(opLt, 0)
local exitAt = count
emit(opJz, 0)
emit(opLoad, 1); emit(opLoad, 0); emit(opLoad, 0); emit(opMul, 0); emit(opPush, 7); emit(opMod, 0)
emit(opAdd, 0); emit(opLoad, 0); emit(opAdd, 0); emit(opPush, 1000003); emit(opMod, 0); emit(opStore, 1)
emit(opLoad, 0); emit(opPush, 1); emit(opAdd, 0); emit(opStore, 0)
emit(opJmp, loopAt)
arg[exitAt] = count
emit(opLoad, 1); emit(opHalt, 0)
local total = 0
for r = 1, rounds do
  vars[2] = r
  total = (total + run() + r) % 1000003
end
print("interp " .. count .. " " .. total)
