function vek_write_text(path, text)
% VEK_WRITE_TEXT  Writes text to path byte for byte (no line-ending changes).
  fid = fopen(path, 'w');
  assert(fid >= 0, 'cannot write %s', path);
  fwrite(fid, text);
  fclose(fid);
end
