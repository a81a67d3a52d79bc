function [console, err, X, S, E] = vek_capture(varargin)
% VEK_CAPTURE  [X, S, E] = VEK(varargin{:}) with its console text captured.
%   err is the error raised ([] when none); console holds everything printed
%   up to the end of the call or the error.
  X = [];
  S = [];
  E = [];
  err = [];
  console = evalc('try, [X, S, E] = VEK(varargin{:}); catch err, end');
end
