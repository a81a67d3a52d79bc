function output = make_vek(output_dir, eigen_dir)
% MAKE_VEK  Compile the VEK module with the plain mex command (Octave or MATLAB).
%
%   make_vek                       builds VEK.mex (Octave) or VEK.<mexext>
%                                  (MATLAB) in the current folder
%   make_vek(output_dir)           builds it in output_dir (created if needed)
%   make_vek(output_dir, eigen_dir)  takes Eigen 3 from eigen_dir, the folder
%                                  that holds Eigen/Dense (default
%                                  /usr/include/eigen3, or the EIGEN3_INCLUDE_DIR
%                                  environment variable when it is set)
%   file = make_vek(...)           returns the path of the built module
%
%   Sources: gateway/*.cpp, solver/*.cpp and evaluation/*.cpp of the
%   repository that holds this file's folder. The flags are those of the
%   CMake build: -O3, no fused multiply-add (-ffp-contract=off), single-
%   threaded Eigen (EIGEN_DONT_PARALLELIZE) and no Eigen assertions (NDEBUG).
%   In MATLAB the module is built for the matrix API with 64-bit dimensions
%   (-largeArrayDims) and VEK_HOST_DEFINES_API_VERSION is defined, because
%   MATLAB's mex adds mexfilerequiredapiversion itself.
%
%   Example
%     make_vek(tempdir); addpath(tempdir);
%     [X, S, E] = VEK(magic(4), [], []);
%
%   See also VEK.

  if nargin < 1 || isempty(output_dir)
    output_dir = pwd;
  end
  if nargin < 2 || isempty(eigen_dir)
    eigen_dir = getenv('EIGEN3_INCLUDE_DIR');
    if isempty(eigen_dir)
      eigen_dir = '/usr/include/eigen3';
    end
  end
  if ~exist(fullfile(eigen_dir, 'Eigen', 'Dense'), 'file')
    error('make_vek:noEigen', 'Eigen not found: %s has no Eigen/Dense; pass its folder as eigen_dir.', eigen_dir);
  end
  if ~exist(output_dir, 'dir')
    mkdir(output_dir);
  end

  root = fileparts(fileparts(mfilename('fullpath')));
  sources = {};
  for part = {'gateway', 'solver', 'evaluation'}
    listing = dir(fullfile(root, part{1}, '*.cpp'));
    for k = 1:numel(listing)
      sources{end + 1} = fullfile(root, part{1}, listing(k).name); %#ok<AGROW>
    end
  end
  defines = {'-DEIGEN_DONT_PARALLELIZE', '-DNDEBUG', ['-I' eigen_dir]};

  if exist('OCTAVE_VERSION', 'builtin')
    % Octave's mex is mkoctfile --mex: it takes -D and -I itself, and the
    % compiler flags through CXXFLAGS (the later -O3 wins over its -O2).
    % Its -g is dropped: debug information of Eigen's SVD triples the
    % compile time of a release build.
    output = fullfile(output_dir, 'VEK.mex');
    old_flags = getenv('CXXFLAGS');
    flags = strtrim(strrep(mkoctfile('-p', 'CXXFLAGS'), sprintf('\n'), ' '));
    flags = regexprep([' ' flags ' '], '\s-g\s', ' ');
    setenv('CXXFLAGS', strtrim([flags ' -O3 -ffp-contract=off']));
    linker = {};
    if isunix() && ~ismac()
      linker = {'-Wl,-Bsymbolic'};  % keep the module's own symbols its own
    end
    try
      mex(defines{:}, linker{:}, '-o', output, sources{:});
    catch failure
      setenv('CXXFLAGS', old_flags);
      rethrow(failure);
    end
    setenv('CXXFLAGS', old_flags);
    if ~exist(output, 'file')
      error('make_vek:buildFailed', 'mkoctfile did not produce %s.', output);
    end
  else
    output = fullfile(output_dir, ['VEK.' mexext]);
    if ispc()
      % MSVC: no contraction under /fp:precise.
      flags = {'COMPFLAGS=$COMPFLAGS /fp:precise', 'OPTIMFLAGS=/O2 /DNDEBUG'};
    else
      flags = {'CXXFLAGS=$CXXFLAGS -ffp-contract=off', 'CXXOPTIMFLAGS=-O3 -DNDEBUG'};
    end
    mex('-largeArrayDims', '-DVEK_HOST_DEFINES_API_VERSION', defines{:}, flags{:}, ...
        '-outdir', output_dir, '-output', 'VEK', sources{:});
  end
end
