program hashtablep; {$mode delphi}{$H+}
{ A hand-made hash table: string keys, separate chaining through index arrays, inserts, lookups. }
uses SysUtils;
const
  Buckets = 4093;
var
  head: array of Integer;
  next: array of Integer;
  keys: array of string;
  vals: array of Integer;
  used, n, i, r, rounds, seed, found, sum: Integer;
  s: string;

function Hash(const k: string): Integer;
var i, h: Integer;
begin
  h := 0;
  for i := 1 to Length(k) do
    h := (h * 31 + Ord(k[i])) mod 1000003;
  Result := h mod Buckets;
end;

function Find(const k: string): Integer;
var e: Integer;
begin
  e := head[Hash(k)];
  Result := -1;
  while e >= 0 do
    if keys[e] = k then
    begin
      Result := e;
      e := -1;
    end
    else
      e := next[e];
end;

procedure Put(const k: string; v: Integer);
var e, b: Integer;
begin
  e := Find(k);
  if e >= 0 then
    vals[e] := v
  else
  begin
    b := Hash(k);
    keys[used] := k;
    vals[used] := v;
    next[used] := head[b];
    head[b] := used;
    used := used + 1;
  end;
end;

begin
  s := '';
  if not Eof(Input) then ReadLn(s);
  if s = '' then rounds := 6 else rounds := StrToInt(s);
  n := 20000;
  SetLength(head, Buckets);
  SetLength(next, n);
  SetLength(keys, n);
  SetLength(vals, n);
  seed := 11;
  found := 0; sum := 0;
  for r := 1 to rounds do
  begin
    for i := 0 to Buckets - 1 do head[i] := -1;
    used := 0;
    for i := 1 to n do
    begin
      seed := (seed * 75 + 74) mod 65537;
      Put('key' + IntToStr(seed mod 15000), i);
    end;
    for i := 0 to 29999 do
    begin
      n := Find('key' + IntToStr(i));
      if n >= 0 then
      begin
        found := found + 1;
        sum := (sum + vals[n]) mod 1000003;
      end;
    end;
    n := 20000;
  end;
  WriteLn('hashtable ' + IntToStr(used) + ' ' + IntToStr(found) + ' ' + IntToStr(sum));
end.
