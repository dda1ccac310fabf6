program setsp; {$mode delphi}{$H+}
{ Sets: sets of bytes built with Include and combined with +, * and -, and a text classified with sets of characters. }
uses SysUtils;
type
  TByteSet = set of Byte;
  TCharSet = set of Char;
var
  a, b, u, both, onlyA: TByteSet;
  vowels, digits, marks: TCharSet;
  text: string;
  i, j, k, r, rounds, seed, nu, nb, na, nv, nd, nm: Integer;
  c: Char;
  s: string;
begin
  s := '';
  if not Eof(Input) then ReadLn(s);
  if s = '' then rounds := 25 else rounds := StrToInt(s);
  vowels := ['a', 'e', 'i', 'o', 'u', 'A', 'E', 'I', 'O', 'U'];
  digits := ['0', '1', '2', '3', '4', '5', '6', '7', '8', '9'];
  marks := ['.', ',', ';', ':', '!', '?'];
  text := '';
  for i := 1 to 200 do
    text := text + 'Track ' + IntToStr(i * 37) + ': Once upon a time, in a quiet place; again? Yes!' + #10;
  seed := 9;
  nu := 0; nb := 0; na := 0; nv := 0; nd := 0; nm := 0;
  for r := 1 to rounds do
  begin
    for k := 1 to 2000 do
    begin
      a := []; b := [];
      for j := 1 to 12 do
      begin
        seed := (seed * 75 + 74) mod 65537;
        Include(a, seed mod 256);
        seed := (seed * 75 + 74) mod 65537;
        Include(b, seed mod 64);
      end;
      Exclude(a, k mod 256);
      u := a + b;
      both := a * b;
      onlyA := a - b;
      for i := 0 to 63 do
      begin
        if i in u then nu := nu + 1;
        if i in both then nb := nb + 1;
        if i in onlyA then na := na + 1;
      end;
    end;
    for i := 1 to Length(text) do
    begin
      c := text[i];
      if c in vowels then nv := nv + 1
      else if c in digits then nd := nd + 1
      else if c in marks then nm := nm + 1;
    end;
  end;
  WriteLn('sets ' + IntToStr(nu) + ' ' + IntToStr(nb) + ' ' + IntToStr(na) + ' ' + IntToStr(nv) + ' '
    + IntToStr(nd) + ' ' + IntToStr(nm));
end.
