function [X, S, E, console] = vek_reference(ratings, malicious_location, params)
% VEK_REFERENCE  Plain Octave transcription of the VEK iteration, for tests.
%   Same outputs as VEK and the console text it should print, computed with
%   Octave's own svd(T, 'econ') instead of Eigen's BDCSVD.

  [m, n] = size(ratings);
  lines = {};
  has_locations = rows(malicious_location) > 0;
  if has_locations
    lines{end + 1} = 'Input contains malicious location, the evaluation output in each iteration is OPEN.';
  else
    lines{end + 1} = 'Input does not contain malicious location, the evaluation output in each iteration is CLOSED.';
  end
  if columns(params) > 0
    lines{end + 1} = sprintf(['You have provided hyper-parameters (tau=%f, alpha=%f, eta=%f, ' ...
                              'num_iterations=%f), and the positive values are adopted.'], params(1:4));
  end
  lines{end + 1} = sprintf('#users=%d, #items=%d', m, n);

  % Hyper-parameters: size defaults, then the caller's positive values.
  if m <= 300 && n <= 300
    hp = [0.3769, 0.0126, 10, 30];
  else
    tau = 10 / sqrt(m);
    if m <= 3000 && n <= 3000
      hp = [tau, tau / 30, 100, 100];
    else
      hp = [tau, tau / 30, 250, 200];
    end
  end
  if columns(params) > 0
    given = params(1:4);
    hp(given > 0) = given(given > 0);
  end
  tau = hp(1);
  alpha = hp(2);
  eta = hp(3);
  beta = tau / 3;
  threshold = tau / beta;
  shrink = 1 / beta;
  if hp(4) >= 2^31
    iterations = 0;
  else
    iterations = fix(hp(4));
  end

  Omega = ratings > 0;
  R = ratings;
  R(Omega) = ratings(Omega) - 3;
  X = zeros(m, n);
  S = zeros(m, n);
  E = zeros(m, n);
  Y = zeros(m, n);
  if m == 0 || n == 0
    iterations = 0;
  end

  for i = 0:iterations - 1
    lines{end + 1} = sprintf('----------------Iteration %d----------------', i);
    v = (((R + Y / beta) - X) - E) - (X - 3) * (alpha / beta);
    d = abs(v) - threshold;
    d(d < 0) = 0;
    S = d;
    S(~(v > 0)) = -d(~(v > 0));
    E = ((Y / beta + R) - X) - S;
    nrm = sqrt(sum(E(Omega) .^ 2));
    factor = min(nrm, eta) / max(nrm, 1e-5);
    E(Omega) = factor * E(Omega);
    T = (((R + Y / beta) - S) - E) - S * (alpha / beta);
    [U, sigma, V] = svd(T, 'econ');
    shrunk = diag(sigma) - shrink;
    lines{end + 1} = sprintf('Rank of X = %d', nnz(shrunk >= 0));
    shrunk(shrunk < 0) = 0;
    X = (U * diag(shrunk)) * V';
    Y = Y - (((X + S) + E) - R) * beta;
    if has_locations
      lines{end + 1} = detection_line(S, malicious_location);
    end
  end
  console = [strjoin(lines, "\n") "\n"];
end

function line = detection_line(S, L)
  flagged = any(abs(S) > 0, 2);
  malicious = any(abs(L) > 0, 2);
  hits = any(abs(S) > 0 & abs(L) > 0, 2);
  precision = nnz(hits) / max(nnz(flagged), 1);
  recall = nnz(hits) / nnz(malicious);
  f1 = 0;
  if precision ~= 0 && recall ~= 0
    f1 = 2 * precision * recall / (precision + recall);
  end
  line = sprintf('Detection precision %f, recall %f, f1  %f', precision, recall, f1);
end
