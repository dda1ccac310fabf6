program wordsp; {$mode delphi}{$H+}
{ A word scanner: splits a generated text into words with Copy, upper-cases them and looks them up with Pos. }
uses SysUtils;
const
  Vocabulary = 'the quick brown fox jumps over a lazy dog and sings of music night river Song Album '
    + 'artist Playlist shuffle stop play again loud quiet of The And strange melody ';
  StopWords = ' THE A AND OF OVER ';
var
  vocab: array of string;
  text, w, s: string;
  i, start, r, k, rounds, seed, nWords, nStop, nLong, nS, letters: Integer;
  c: Char;
  inWord: Boolean;
begin
  s := '';
  if not Eof(Input) then ReadLn(s);
  if s = '' then rounds := 150 else rounds := StrToInt(s);
  SetLength(vocab, 0);
  s := Vocabulary;
  while Length(s) > 0 do
  begin
    i := Pos(' ', s);
    SetLength(vocab, Length(vocab) + 1);
    vocab[Length(vocab) - 1] := Copy(s, 1, i - 1);
    s := Copy(s, i + 1, Length(s) - i);
  end;
  seed := 17;
  text := '';
  for k := 1 to 5000 do
  begin
    seed := (seed * 75 + 74) mod 65537;
    text := text + vocab[seed mod Length(vocab)];
    if seed mod 7 = 0 then text := text + ', ' else text := text + ' ';
  end;
  nWords := 0; nStop := 0; nLong := 0; nS := 0; letters := 0;
  for r := 1 to rounds do
  begin
    inWord := False;
    start := 1;
    for i := 1 to Length(text) + 1 do
    begin
      if i <= Length(text) then c := text[i] else c := ' ';
      if ((c >= 'a') and (c <= 'z')) or ((c >= 'A') and (c <= 'Z')) then
      begin
        if not inWord then begin inWord := True; start := i; end;
      end
      else if inWord then
      begin
        inWord := False;
        w := UpperCase(Copy(text, start, i - start));
        nWords := nWords + 1;
        letters := letters + Length(w);
        if Pos(' ' + w + ' ', StopWords) > 0 then nStop := nStop + 1
        else if Length(w) > 5 then nLong := nLong + 1;
        if Copy(w, 1, 1) = 'S' then nS := nS + 1;
      end;
    end;
  end;
  WriteLn('words ' + IntToStr(nWords) + ' ' + IntToStr(nStop) + ' ' + IntToStr(nLong) + ' ' + IntToStr(nS)
    + ' ' + IntToStr(letters));
end.
