#include "workflow_bindings.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <pybind11/stl.h>

#include "arrays.h"
#include "workflow/attacks/inject_attack.h"
#include "workflow/sweeps/sweep_grid.h"
#include "workflow/detectors/peer_detectors.h"
#include "workflow/metrics/detection_metrics.h"
#include "workflow/rating_files/labels_file.h"
#include "workflow/rating_files/read_ratings.h"
#include "workflow/scores/attacker_count.h"
#include "workflow/scores/taste_residual.h"
#include "workflow/scores/suspect_items.h"
#include "workflow/scores/user_scores.h"
#include "workflow/synthetic/synthetic_ratings.h"

namespace py = pybind11;

namespace vek {

// (score, flagged, ranking, rank) as arrays; numpy's default int is int64.
py::tuple scoresTuple(UserScores&& scores) {
    // The iterator-range constructor converts each int32 to int64 on the way into a new vector.
    auto widen = [](const std::vector<int32_t>& values) {
        return vectorArray(std::vector<int64_t>(values.begin(), values.end()));
    };
    return py::make_tuple(vectorArray(std::move(scores.score)), widen(scores.flagged),
                          widen(scores.ranking), widen(scores.rank));
}

py::tuple suspectItemsTuple(const SuspectItems& items) {
    std::vector<int64_t> ranking, direction, flagged, raters;
    std::vector<double> score;
    for (int32_t column : items.ranking) {
        const size_t j = static_cast<size_t>(column);
        ranking.push_back(column);
        direction.push_back(static_cast<int64_t>(items.direction[j]));
        score.push_back(items.score[j]);
        flagged.push_back(items.flagged[j]);
        raters.push_back(items.raters[j]);
    }
    return py::make_tuple(vectorArray(std::move(ranking)), vectorArray(std::move(direction)),
                          vectorArray(std::move(score)), vectorArray(std::move(flagged)),
                          vectorArray(std::move(raters)));
}

py::tuple attackersTuple(const AttackerCount& count, const std::vector<char>& flags) {
    return py::make_tuple(count.count, count.threshold, count.basis,
                          vectorArray(std::vector<int64_t>(flags.begin(), flags.end())));
}

namespace {

RatingLayout layoutOf(const std::string& name) {
    RatingLayout layout;
    // The parser reports an unknown name by returning false, and layout is used only after it has
    // succeeded.
    if (!parseLayoutName(name, &layout)) {
        throw py::value_error("layout must be auto, tab, dat or csv, not '" + name + "'");
    }
    return layout;
}

RatingData readFile(const std::string& path, const std::string& layout) {
    // The layout name is parsed first, so a bad name raises ValueError before the file is opened.
    const RatingLayout parsed = layoutOf(layout);
    // Held until the function returns; the destructor takes the GIL back on an exception too, so
    // translators run with it held.
    py::gil_scoped_release release;
    return readRatingFile(path, parsed);
}

// Bytes from a file as a str: ids are kept byte for byte whatever their
// encoding, so bytes that are not UTF-8 become surrogates (as os.fsdecode
// does), and str.encode("utf-8", "surrogateescape") gives them back.
py::str textOf(const std::string& bytes, const char* errors = "surrogateescape") {
    // A lone byte 0xE9, which is not valid UTF-8, becomes U+DCE9 under the default handler; with
    // "backslashreplace" it becomes the four characters \xe9.
    PyObject* text =
        PyUnicode_DecodeUTF8(bytes.data(), static_cast<Py_ssize_t>(bytes.size()), errors);
    // On null the decoder has already set a Python error, and error_already_set carries that one
    // on.
    if (!text) throw py::error_already_set();
    // The decoder returns a new reference; stealing it hands over ownership, while borrowing would
    // leak the string.
    return py::reinterpret_steal<py::str>(text);
}

py::list idList(const std::vector<std::string>& ids) {
    // The list starts at its full length with empty slots, so the loop has to fill every index
    // before Python sees it.
    py::list out(ids.size());
    for (size_t k = 0; k < ids.size(); ++k) out[k] = textOf(ids[k]);
    return out;
}

// The layout name comes from the data itself, not from the argument the caller passed.
py::tuple ratingTuple(const RatingData& data) {
    std::vector<double> matrix = ratingMatrix(data);
    return py::make_tuple(matrixArray(std::move(matrix), data.users(), data.items()),
                          idList(data.userIds), idList(data.itemIds),
                          layoutName(data.format.layout));
}

// The location matrix takes its shape from data, so labels must belong to that same RatingData;
// after an injection this is the attacked ratings, not the input.
py::tuple labelsTuple(const Labels& labels, const RatingData& data) {
    // Copied element by element to widen the row numbers to int64, numpy's usual integer type.
    std::vector<int64_t> attackers(labels.attackers.begin(), labels.attackers.end());
    return py::make_tuple(matrixArray(locationMatrix(labels, data), data.users(), data.items()),
                          vectorArray(std::move(attackers)),
                          labels.kind == Labels::Kind::Users ? "users" : "ratings");
}

// (matrix, user ids, item ids, layout name)
py::tuple readRatings(const std::string& path, const std::string& layout) {
    return ratingTuple(readFile(path, layout));
}

// (malicious_location, attacker rows, kind) against the ratings it names.
py::tuple readLabels(const std::string& path, const std::string& ratingsPath,
                     const std::string& layout) {
    // The ratings are read first because the labels are resolved against them.
    const RatingData data = readFile(ratingsPath, layout);
    // Declared outside the block so that it outlives the GIL release and labelsTuple runs with the
    // GIL held.
    Labels labels;
    {
        py::gil_scoped_release release;
        labels = readLabelsFile(path, data);
    }
    return labelsTuple(labels, data);
}

// Guards the narrowing to the 32-bit sizes the libraries take: 2147483647 passes, 2147483648
// raises ValueError instead of wrapping to a negative count.
int32_t checkedSize(py::ssize_t size) {
    if (size > 2147483647) {
        throw py::value_error("more than 2^31 - 1 rows or columns");
    }
    return static_cast<int32_t>(size);
}

// (score, flagged, ranking, rank) of S against ratings, both m x n.
py::tuple userScores(const Matrix& S, const Matrix& ratings) {
    // ratings is validated before its shape serves as the yardstick for S.
    requireMatrix(ratings, "ratings");
    requireShape(S, "S", ratings.shape(0), ratings.shape(1));
    const int32_t m = checkedSize(ratings.shape(0));
    const int32_t n = checkedSize(ratings.shape(1));
    return scoresTuple(scoreUsers(S.data(), ratings.data(), m, n));
}

// (ranking, direction, score, flagged, raters) of the ranked items of S
// against ratings: the ranking's columns, then each column's entries in
// ranking order; direction +1 push, -1 nuke.
py::tuple suspectItems(const Matrix& S, const Matrix& ratings) {
    requireMatrix(ratings, "ratings");
    requireShape(S, "S", ratings.shape(0), ratings.shape(1));
    const int32_t m = checkedSize(ratings.shape(0));
    const int32_t n = checkedSize(ratings.shape(1));
    SuspectItems items;
    {
        py::gil_scoped_release release;
        items = rankSuspectItems(S.data(), ratings.data(), m, n);
    }
    return suspectItemsTuple(items);
}

// (score, flagged, ranking, rank) of one peer detector; flagged all 0.
py::tuple peerScores(const Matrix& ratings, const std::string& name) {
    requireMatrix(ratings, "ratings");
    // Left unset until parsePeerDetector succeeds; the failure branch throws, so it is not read
    // before then.
    PeerDetector detector;
    if (!parsePeerDetector(name, &detector)) {
        const std::string choices = "'rdma', 'degsim', 'pca-varselect' (or 'pca') or 'popularity'";
        throw py::value_error("detector must be " + choices + ", not '" + name + "'");
    }
    const int32_t m = checkedSize(ratings.shape(0));
    const int32_t n = checkedSize(ratings.shape(1));
    UserScores scores;
    {
        // DegSim is quadratic in the users: let other threads run meanwhile.
        py::gil_scoped_release release;
        // Two steps: the detector gives the raw scores, then rankBySuspicion turns them into the
        // same UserScores record that scoreUsers returns, so one tuple builder serves both.
        scores = rankBySuspicion(peerDetectorScores(detector, ratings.data(), m, n));
    }
    return scoresTuple(std::move(scores));
}

// (score, flagged, ranking, rank, taste rank) of the residual score.
py::tuple residual(const Matrix& X, const Matrix& S, const Matrix& ratings, int32_t tasteRank) {
    requireMatrix(ratings, "ratings");
    requireShape(X, "X", ratings.shape(0), ratings.shape(1));
    requireShape(S, "S", ratings.shape(0), ratings.shape(1));
    const int32_t m = checkedSize(ratings.shape(0));
    const int32_t n = checkedSize(ratings.shape(1));
    ResidualScores result;
    {
        py::gil_scoped_release release;
        // The pointers stay valid without the GIL because the caller's arguments keep the three
        // arrays alive.
        result = residualScores(X.data(), S.data(), ratings.data(), m, n, tasteRank);
    }
    // The rank returned is the one stored in the result, not the tasteRank argument.
    const int32_t rank = result.tasteRank;
    py::tuple scores = scoresTuple(std::move(result.scores));
    // Flattens the four score arrays and the rank into one five-element tuple rather than nesting
    // them.
    return py::make_tuple(scores[0], scores[1], scores[2], scores[3], rank);
}

// (count, threshold, basis, flags) of the users' scores: read off the
// scores when share is None, else the top share of the users.
py::tuple attackerCount(const py::array_t<double, py::array::c_style | py::array::forcecast>& scores,
                        std::optional<double> share) {
    if (scores.ndim() != 1) {
        throw py::value_error("scores must be 1-D");
    }
    const std::vector<double> values(scores.data(), scores.data() + scores.size());
    AttackerCount count;
    try {
        count = share ? attackersAtShare(values, *share) : estimateAttackerCount(values);
    } catch (const std::invalid_argument& error) {
        throw py::value_error(error.what());
    }
    return attackersTuple(count, attackerFlags(values, count));
}

// A JSON value as Python's json module reads it, NaN as float nan.
py::object pythonOf(const Json& value) {
    switch (value.type()) {
        case Json::value_t::object: {
            py::dict out;
            for (auto member = value.begin(); member != value.end(); ++member) {
                out[py::str(member.key())] = pythonOf(member.value());
            }
            return std::move(out);
        }
        case Json::value_t::array: {
            py::list out;
            for (const Json& element : value) out.append(pythonOf(element));
            return std::move(out);
        }
        case Json::value_t::string:
            return py::str(value.get_ref<const std::string&>());
        case Json::value_t::boolean:
            return py::bool_(value.get<bool>());
        case Json::value_t::number_integer:
            return py::int_(value.get<int64_t>());
        case Json::value_t::number_unsigned:
            return py::int_(value.get<uint64_t>());
        case Json::value_t::number_float:
            return py::float_(value.get<double>());
        default:
            return py::none();
    }
}

// The metrics of `vek detect --labels`, keyed as its metrics.json.
py::dict metrics(const Matrix& S, const Matrix& L, const Matrix& ratings,
                 const std::vector<int64_t>& attackerRows, int32_t k, const std::string& console) {
    requireMatrix(ratings, "ratings");
    requireShape(S, "S", ratings.shape(0), ratings.shape(1));
    requireShape(L, "malicious_location", ratings.shape(0), ratings.shape(1));
    const int32_t m = checkedSize(ratings.shape(0));
    const int32_t n = checkedSize(ratings.shape(1));
    std::vector<char> isAttacker(static_cast<size_t>(m), 0);
    for (int64_t row : attackerRows) {
        if (row < 0 || row >= m) {
            throw py::value_error("attacker row " + std::to_string(row) + " is not a row of ratings");
        }
        isAttacker[static_cast<size_t>(row)] = 1;
    }
    const UserScores scores = scoreUsers(S.data(), ratings.data(), m, n);
    const DetectionMetrics result = detectionMetrics(S.data(), L.data(), ratings.data(), m, n,
                                                     scores, isAttacker, k, console);
    return pythonOf(metricsObject(result)).cast<py::dict>();
}

// Ratings given as a matrix: a RatingData as a reader would build it from a
// file listing them user by user.
RatingData dataOfMatrix(const Matrix& ratings, const std::vector<std::string>& userIds,
                        const std::vector<std::string>& itemIds) {
    requireMatrix(ratings, "ratings");
    // Ids are matched to rows and columns by position, so the counts must agree exactly before any
    // index is used.
    if (userIds.size() != static_cast<size_t>(ratings.shape(0)) ||
        itemIds.size() != static_cast<size_t>(ratings.shape(1))) {
        throw py::value_error("one user id per row and one item id per column are needed");
    }
    const int32_t m = checkedSize(ratings.shape(0));
    const int32_t n = checkedSize(ratings.shape(1));
    RatingData data;
    data.path = "ratings";
    data.userIds = userIds;
    data.itemIds = itemIds;
    const double* values = ratings.data();
    int64_t line = 0;
    for (int32_t i = 0; i < m; ++i) {
        for (int32_t j = 0; j < n; ++j) {
            // Column-major indexing: with m = 3, row 1 of column 2 is element 1 + 2 * 3 = 7. The
            // cast keeps the product in 64 bits, since m * n can exceed 32 bits even when each
            // fits.
            const double value = values[i + static_cast<int64_t>(j) * m];
            // Only positive entries are ratings; a zero, a negative value or NaN fails the test
            // and uses up no line number.
            if (value > 0.0) {
                data.ratings.push_back(Rating{i, j, value, ++line});
            }
        }
    }
    // Called last, once ids and ratings are both filled in, because it works on the whole record.
    orderIds(&data);
    return data;
}

AttackSpec specOfOptions(const py::dict& options) {
    AttackSpec spec;
    const std::string model = options["model"].cast<std::string>();
    if (!parseAttackModel(model, &spec.model)) {
        throw py::value_error(
            "model must be random, average, bandwagon, segment, lovehate, reverse-bandwagon "
            "or mixed, not '" + model + "'");
    }
    const std::string intent = options["intent"].cast<std::string>();
    if (!parseAttackIntent(intent, &spec.intent)) {
        throw py::value_error("intent must be push or nuke, not '" + intent + "'");
    }
    spec.attackSize = options["attack_size"].cast<double>();
    spec.fillerSize = options["filler_size"].cast<double>();
    spec.targets = options["targets"].cast<std::vector<std::string>>();
    spec.bandLow = options["band_low"].cast<int64_t>();
    spec.bandHigh = options["band_high"].cast<int64_t>();
    spec.popularCount = options["popular_count"].cast<int32_t>();
    spec.segment = options["segment"].cast<std::vector<std::string>>();
    spec.segmentSize = options["segment_size"].cast<int32_t>();
    const std::string pool = options["filler_pool"].cast<std::string>();
    if (!parseFillerPool(pool, &spec.fillerPool, &spec.popularShare)) {
        throw py::value_error("filler_pool must be 'uniform', 'popular' or 'popular:SHARE', not '" +
                              pool + "'");
    }
    const std::string sizes = options["profile_size"].cast<std::string>();
    if (!parseProfileSizes(sizes, &spec.profileSizes)) {
        throw py::value_error("profile_size must be 'fixed' or 'real', not '" + sizes + "'");
    }
    spec.fillerNoise = options["filler_noise"].cast<double>();
    spec.targetShift = options["target_shift"].cast<double>();
    spec.targetCount = options["target_count"].cast<int32_t>();
    spec.seed = options["seed"].cast<uint64_t>();
    return spec;
}

// (matrix, user ids, item ids, layout, location, attacker rows, kind,
//  attacker ids, target ids, injected lines)
py::tuple injectInto(const RatingData& data, const py::dict& options) {
    // Built before the GIL is released, because it reads a Python dict.
    const AttackSpec spec = specOfOptions(options);
    Injection injection;
    std::string lines;
    {
        py::gil_scoped_release release;
        injection = injectAttack(data, spec);
        // Formatting touches only C++ strings, so it can share the release with the injection.
        lines = formatInjectedLines(injection);
    }
    py::tuple ratings = ratingTuple(injection.attacked);
    // Labels are laid out against the attacked ratings, so the location matrix has the same shape
    // as the matrix returned beside it.
    py::tuple labels = labelsTuple(injection.labels, injection.attacked);
    return py::make_tuple(ratings[0], ratings[1], ratings[2], ratings[3], labels[0], labels[1],
                          labels[2], idList(injection.attackerIds),
                          idList(injection.targetIds), textOf(lines));
}

// (matrix, user ids, item ids, layout name) of honest synthetic ratings.
py::tuple synth(int64_t users, int64_t items, double density, int64_t rank, uint64_t seed) {
    // Sizes arrive as 64-bit so that a large one can be refused by name: users = 3000000000 raises
    // ValueError, where a bare cast would give -1294967296.
    auto narrow = [](int64_t value, const char* name) {
        if (value < INT32_MIN || value > INT32_MAX) {
            throw py::value_error(std::string(name) + " must fit in 32 bits, not " +
                                  std::to_string(value));
        }
        return static_cast<int32_t>(value);
    };
    SyntheticRatingsSpec recipe;
    recipe.users = narrow(users, "users");
    recipe.items = narrow(items, "items");
    recipe.density = density;
    recipe.rank = narrow(rank, "rank");
    recipe.seed = seed;
    // Checks the completed recipe before any ratings are generated.
    checkSyntheticRatings(recipe);
    RatingData data;
    {
        py::gil_scoped_release release;
        data = syntheticRatings(recipe);
    }
    return ratingTuple(data);
}

py::tuple injectFile(const std::string& path, const std::string& layout, const py::dict& options) {
    // The temporary RatingData lives until injectInto has returned, so the reference passed on
    // stays valid.
    return injectInto(readFile(path, layout), options);
}

py::tuple injectMatrix(const Matrix& ratings, const std::vector<std::string>& userIds,
                       const std::vector<std::string>& itemIds, const py::dict& options) {
    return injectInto(dataOfMatrix(ratings, userIds, itemIds), options);
}

}  // namespace

// Gives other source files access to readFile, which has internal linkage in the unnamed
// namespace.
RatingData ratingsOfFile(const std::string& path, const std::string& layout) {
    return readFile(path, layout);
}

RatingData ratingsOfMatrix(const Matrix& ratings, const std::vector<std::string>& userIds,
                           const std::vector<std::string>& itemIds) {
    return dataOfMatrix(ratings, userIds, itemIds);
}

void appendModels(const py::handle& names, std::vector<AttackModel>* models,
                  std::vector<AttackModel>* hiddenModels) {
    for (const std::string& name : names.cast<std::vector<std::string>>()) {
        AttackModel model;
        bool hidden = false;
        if (!parsePointModel(name, &model, &hidden)) {
            throw py::value_error("models: unknown model '" + name +
                                  "' (random, average, bandwagon, segment, lovehate, "
                                  "reverse-bandwagon, mixed, each also "
                                  "as MODEL-hidden)");
        }
        (hidden ? hiddenModels : models)->push_back(model);
    }
}

AttackSpec attackSpecOf(const py::dict& options) {
    return specOfOptions(options);
}

void addWorkflowBindings(py::module_& module) {
    // Never destroyed: a static Python object would be released after the
    // interpreter has shut down.
    static auto* inputFileError =
        new py::exception<InputFileError>(module, "InputFileError", PyExc_ValueError);
    py::register_exception_translator([](std::exception_ptr thrown) {
        try {
            if (thrown) {
                std::rethrow_exception(thrown);
            }
        } catch (const InputFileError& error) {
            // The message is for reading: bytes that are not UTF-8 (in the
            // path) shown as \x escapes; the path attribute is os.fsdecode's.
            py::object exception = py::reinterpret_borrow<py::object>(inputFileError->ptr())(
                textOf(error.what(), "backslashreplace"));
            exception.attr("path") = textOf(error.path());
            exception.attr("line") = error.line();
            exception.attr("problem") = textOf(error.problem(), "backslashreplace");
            PyErr_SetObject(inputFileError->ptr(), exception.ptr());
        } catch (const AttackError& error) {
            PyErr_SetString(PyExc_ValueError, error.what());
        }
    });

    const auto convert = py::arg("ratings").noconvert();
    module.def("read_ratings", &readRatings, py::arg("path"), py::arg("layout"));
    module.def("synth", &synth, py::arg("users"), py::arg("items"), py::arg("density"),
               py::arg("rank"), py::arg("seed"));
    module.def("read_labels", &readLabels, py::arg("path"), py::arg("ratings_path"),
               py::arg("layout"));
    module.def("user_scores", &userScores, py::arg("S").noconvert(), convert);
    module.def("suspect_items", &suspectItems, py::arg("S").noconvert(), convert);
    module.def("peer_scores", &peerScores, convert, py::arg("detector"));
    module.def("residual_scores", &residual, py::arg("X").noconvert(), py::arg("S").noconvert(),
               convert, py::arg("taste_rank"));
    module.def("attacker_count", &attackerCount, py::arg("scores"), py::arg("share"));
    module.def("metrics", &metrics, py::arg("S").noconvert(),
               py::arg("malicious_location").noconvert(), convert, py::arg("attackers"),
               py::arg("k"), py::arg("console"));
    module.def("inject_file", &injectFile, py::arg("path"), py::arg("layout"), py::arg("options"));
    module.def("inject_matrix", &injectMatrix, convert, py::arg("user_ids"), py::arg("item_ids"),
               py::arg("options"));
}

}  // namespace vek
