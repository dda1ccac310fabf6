program playlistp; {$mode delphi}{$H+}
{ A playlist script: lists the mp3 files below a folder (read from standard input), shuffles them,
  takes each path apart with Pos and Copy and filters the titles. }
uses SysUtils, StrUtils;
var
  files: array of string;
  count: Integer;
  root, f, rel, artist, album, name, title, entry, s: string;
  i, j, n, p, r, rounds, total, live, remix, kept, keptChars, night, early: Integer;

procedure Walk(const dir: string; abcOnly: Boolean);
var sr: TSearchRec;
begin
  if FindFirst(dir + '/*', faAnyFile, sr) = 0 then
  begin
    repeat
      if (sr.Attr and faDirectory) <> 0 then
      begin
        if (sr.Name <> '.') and (sr.Name <> '..') then Walk(dir + '/' + sr.Name, abcOnly);
      end
      else if (ExtractFileExt(sr.Name) = '.mp3') and (not abcOnly or (sr.Name[1] in ['a'..'c'])) then
      begin
        if count = Length(files) then SetLength(files, 2 * count + 16);
        files[count] := dir + '/' + sr.Name;
        count := count + 1;
      end;
    until FindNext(sr) <> 0;
    FindClose(sr);
  end;
end;

begin
  ReadLn(root);
  s := '';
  if not Eof(Input) then ReadLn(s);
  if s = '' then rounds := 40 else rounds := StrToInt(s);
  Randomize;
  total := 0; live := 0; remix := 0; kept := 0; keptChars := 0; night := 0; early := 0;
  for r := 1 to rounds do
  begin
    count := 0;
    Walk(root, False);
    n := count;
    Walk(root, True);
    early := early + count - n;
    for i := count - 1 downto 1 do
    begin
      j := Random(i + 1);
      f := files[i]; files[i] := files[j]; files[j] := f;
    end;
    n := count;
    total := total + n;
    for i := 0 to n - 1 do
    begin
      f := files[i];
      rel := Copy(f, Length(root) + 2, Length(f));
      p := Pos('/', rel);
      artist := Copy(rel, 1, p - 1);
      rel := Copy(rel, p + 1, Length(rel));
      p := Pos('/', rel);
      album := Copy(rel, 1, p - 1);
      name := Copy(rel, p + 1, Length(rel));
      title := Copy(name, 1, Length(name) - 4);
      if AnsiContainsText(title, 'LIVE') then
        live := live + 1
      else if Pos('remix', LowerCase(title)) > 0 then
        remix := remix + 1
      else
      begin
        kept := kept + 1;
        entry := UpperCase(artist) + ' / ' + album + ' - ' + title;
        keptChars := keptChars + Length(entry);
        if StartsText('NIGHT', title) then night := night + 1;
      end;
    end;
  end;
  WriteLn('playlist ' + IntToStr(total) + ' ' + IntToStr(early) + ' ' + IntToStr(live) + ' ' + IntToStr(remix)
    + ' ' + IntToStr(kept) + ' ' + IntToStr(keptChars) + ' ' + IntToStr(night));
end.
