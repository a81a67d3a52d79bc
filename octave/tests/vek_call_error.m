function err = vek_call_error(f, varargin)
% VEK_CALL_ERROR  The error f(varargin{:}) raises, or [] when it returns.
  err = [];
  try
    f(varargin{:});
  catch err
  end
end
