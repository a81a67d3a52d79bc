function text = vek_error_text(err)
% VEK_ERROR_TEXT  Identifier and message of a caught error, for test failure
% messages; 'no error' when err is empty.
  text = 'no error';
  if ~isempty(err)
    text = [err.identifier ': ' err.message];
  end
end
