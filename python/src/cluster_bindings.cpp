#include "cluster_bindings.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <pybind11/stl.h>

#include "hosts/embedded/embedded_host.h"
#include "workflow/records/version.h"

namespace py = pybind11;

namespace vek {
namespace {

// Jobs travel to a cluster's workers as bytes: the ratings, the grid and
// each point written field by field, doubles bit for bit, so that a worker
// rebuilds exactly what the client would have run. Workers run the same
// build of vek as the client (the tag below refuses another version).
const std::string& formatTag() {
    static const std::string tag = std::string("vek-jobs;") + vekVersion() + ";";
    return tag;
}

class Writer {
public:
    Writer() { bytes_ = formatTag(); }
    template <typename T>
    void number(T value) {
        bytes_.append(reinterpret_cast<const char*>(&value), sizeof value);
    }
    void text(const std::string& value) {
        number<uint64_t>(value.size());
        bytes_ += value;
    }
    void texts(const std::vector<std::string>& values) {
        number<uint64_t>(values.size());
        for (const std::string& value : values) text(value);
    }
    void numbers(const std::vector<double>& values) {
        number<uint64_t>(values.size());
        for (double value : values) number(value);
    }
    template <typename E>
    void enums(const std::vector<E>& values) {
        number<uint64_t>(values.size());
        for (E value : values) number(static_cast<int32_t>(value));
    }
    py::bytes done() const { return py::bytes(bytes_); }

private:
    std::string bytes_;
};

class Reader {
public:
    Reader(std::string bytes, const char* what) : bytes_(std::move(bytes)), what_(what) {
        const std::string& tag = formatTag();
        if (bytes_.compare(0, tag.size(), tag) != 0) {
            throw std::invalid_argument(std::string(what_) + ": not written by this vek (" +
                                        vekVersion() + "): run the same vek on every worker");
        }
        at_ = tag.size();
    }
    template <typename T>
    T number() {
        need(sizeof(T));
        T value;
        std::memcpy(&value, bytes_.data() + at_, sizeof value);
        at_ += sizeof value;
        return value;
    }
    std::string text() {
        const uint64_t size = number<uint64_t>();
        need(size);
        std::string value = bytes_.substr(at_, size);
        at_ += size;
        return value;
    }
    std::vector<std::string> texts() {
        std::vector<std::string> values(count(sizeof(uint64_t)));
        for (std::string& value : values) value = text();
        return values;
    }
    std::vector<double> numbers() {
        std::vector<double> values(count(sizeof(double)));
        for (double& value : values) value = number<double>();
        return values;
    }
    template <typename E>
    std::vector<E> enums() {
        std::vector<E> values(count(sizeof(int32_t)));
        for (E& value : values) value = static_cast<E>(number<int32_t>());
        return values;
    }
    void end() const {
        if (at_ != bytes_.size()) {
            throw std::invalid_argument(std::string(what_) + ": " +
                                        std::to_string(bytes_.size() - at_) + " bytes left over");
        }
    }

private:
    void need(uint64_t size) const {
        if (size > bytes_.size() - at_) {
            throw std::invalid_argument(std::string(what_) + ": cut short");
        }
    }
    // An element count, checked against the bytes left before allocating.
    size_t count(size_t leastEach) {
        const uint64_t size = number<uint64_t>();
        need(size * leastEach);
        return static_cast<size_t>(size);
    }
    std::string bytes_;
    const char* what_;
    size_t at_ = 0;
};

py::bytes dataBytes(const RatingData& data) {
    Writer w;
    w.text(data.path);
    w.number(static_cast<int32_t>(data.format.layout));
    w.number(data.format.separator);
    w.number(data.format.header);
    w.text(data.format.headerLine);
    w.number<int32_t>(data.format.fieldCount);
    w.number(data.format.crlf);
    w.number(data.format.cr);
    w.number(data.format.endsWithNewline);
    w.texts(data.userIds);
    w.texts(data.itemIds);
    w.number<uint64_t>(data.ratings.size());
    for (const Rating& r : data.ratings) {
        w.number(r.user);
        w.number(r.item);
        w.number(r.value);
        w.number(r.line);
    }
    return w.done();
}

std::shared_ptr<RatingData> dataOfBytes(const std::string& bytes) {
    Reader r(bytes, "cluster ratings");
    auto data = std::make_shared<RatingData>();
    data->path = r.text();
    data->format.layout = static_cast<RatingLayout>(r.number<int32_t>());
    data->format.separator = r.number<char>();
    data->format.header = r.number<bool>();
    data->format.headerLine = r.text();
    data->format.fieldCount = r.number<int32_t>();
    data->format.crlf = r.number<bool>();
    data->format.cr = r.number<bool>();
    data->format.endsWithNewline = r.number<bool>();
    data->userIds = r.texts();
    data->itemIds = r.texts();
    const uint64_t count = r.number<uint64_t>();
    data->ratings.reserve(static_cast<size_t>(std::min<uint64_t>(count, bytes.size())));
    for (uint64_t i = 0; i < count; ++i) {
        Rating rating;
        rating.user = r.number<int32_t>();
        rating.item = r.number<int32_t>();
        rating.value = r.number<double>();
        rating.line = r.number<int64_t>();
        if (rating.user < 0 || rating.user >= data->users() || rating.item < 0 ||
            rating.item >= data->items()) {
            throw std::invalid_argument("cluster ratings: rating " + std::to_string(i + 1) +
                                        " outside the matrix");
        }
        data->ratings.push_back(rating);
    }
    r.end();
    return data;
}

py::bytes gridBytes(const SweepGrid& grid) {
    Writer w;
    w.enums(grid.models);
    w.enums(grid.hiddenModels);
    w.enums(grid.intents);
    w.numbers(grid.attackSizes);
    w.numbers(grid.fillerSizes);
    w.number(grid.seeds);
    w.numbers(grid.taus);
    w.numbers(grid.params);
    const AttackSpec& a = grid.attack;
    w.number(static_cast<int32_t>(a.model));
    w.number(static_cast<int32_t>(a.intent));
    w.number(a.attackSize);
    w.number(a.fillerSize);
    w.texts(a.targets);
    w.number(a.bandLow);
    w.number(a.bandHigh);
    w.number(a.popularCount);
    w.texts(a.segment);
    w.number(a.segmentSize);
    w.number(static_cast<int32_t>(a.fillerPool));
    w.number(a.popularShare);
    w.number(static_cast<int32_t>(a.profileSizes));
    w.number(a.fillerNoise);
    w.number(a.targetShift);
    w.number(a.targetCount);
    w.number(a.seed);
    w.texts(grid.detectors);
    w.number(grid.fast);
    w.number(grid.k);
    w.number(grid.baseSeed);
    w.text(grid.dataIdentity);
    return w.done();
}

SweepGrid gridOfBytes(const std::string& bytes) {
    Reader r(bytes, "cluster grid");
    SweepGrid grid;
    grid.models = r.enums<AttackModel>();
    grid.hiddenModels = r.enums<AttackModel>();
    grid.intents = r.enums<AttackIntent>();
    grid.attackSizes = r.numbers();
    grid.fillerSizes = r.numbers();
    grid.seeds = r.number<int32_t>();
    grid.taus = r.numbers();
    grid.params = r.numbers();
    AttackSpec& a = grid.attack;
    a.model = static_cast<AttackModel>(r.number<int32_t>());
    a.intent = static_cast<AttackIntent>(r.number<int32_t>());
    a.attackSize = r.number<double>();
    a.fillerSize = r.number<double>();
    a.targets = r.texts();
    a.bandLow = r.number<int64_t>();
    a.bandHigh = r.number<int64_t>();
    a.popularCount = r.number<int32_t>();
    a.segment = r.texts();
    a.segmentSize = r.number<int32_t>();
    a.fillerPool = static_cast<FillerPool>(r.number<int32_t>());
    a.popularShare = r.number<double>();
    a.profileSizes = static_cast<ProfileSizes>(r.number<int32_t>());
    a.fillerNoise = r.number<double>();
    a.targetShift = r.number<double>();
    a.targetCount = r.number<int32_t>();
    a.seed = r.number<uint64_t>();
    grid.detectors = r.texts();
    grid.fast = r.number<bool>();
    grid.k = r.number<int32_t>();
    grid.baseSeed = r.number<uint64_t>();
    grid.dataIdentity = r.text();
    r.end();
    return grid;
}

py::bytes pointBytes(const GridPoint& p) {
    Writer w;
    w.number(p.index);
    w.number(static_cast<int32_t>(p.model));
    w.number(p.hidden);
    w.number(static_cast<int32_t>(p.intent));
    w.number(p.attackSize);
    w.number(p.fillerSize);
    w.number(p.tau);
    w.number(p.seed);
    w.text(p.key);
    w.text(p.detector);
    w.number(p.jobSeed);
    return w.done();
}

GridPoint pointOfBytes(const std::string& bytes) {
    Reader r(bytes, "cluster job");
    GridPoint p;
    p.index = r.number<int64_t>();
    p.model = static_cast<AttackModel>(r.number<int32_t>());
    p.hidden = r.number<bool>();
    p.intent = static_cast<AttackIntent>(r.number<int32_t>());
    p.attackSize = r.number<double>();
    p.fillerSize = r.number<double>();
    p.tau = r.number<double>();
    p.seed = r.number<int32_t>();
    p.key = r.text();
    p.detector = r.text();
    p.jobSeed = r.number<uint64_t>();
    r.end();
    return p;
}

py::bytes recordBytes(const SweepRecord& s) {
    Writer w;
    w.text(s.key);
    w.text(s.model);
    w.text(s.intent);
    w.number(s.attackSize);
    w.number(s.fillerSize);
    w.text(s.tau);
    w.number(s.seed);
    w.text(s.settings);
    w.number(s.jobSeed);
    w.number(s.users);
    w.number(s.items);
    w.number(s.attackers);
    w.text(s.targets);
    w.number(s.tauUsed);
    w.number(s.alphaUsed);
    w.number(s.etaUsed);
    w.number(s.iterationsUsed);
    w.number(s.seconds);
    w.number(s.k);
    w.number(s.precisionAtK);
    w.number(s.recallAtK);
    w.number(s.auc);
    w.number(s.precision);
    w.number(s.recall);
    w.number(s.f1);
    w.number(s.ratingPrecision);
    w.number(s.ratingRecall);
    w.number(s.ratingF1);
    w.number(s.flaggedUsers);
    w.number(s.flaggedRatings);
    w.text(s.detector);
    w.number(s.residualPrecisionAtK);
    w.number(s.residualRecallAtK);
    w.number(s.residualAuc);
    w.number(s.tasteRank);
    return w.done();
}

SweepRecord recordOfBytes(const std::string& bytes) {
    Reader r(bytes, "cluster row");
    SweepRecord s;
    s.key = r.text();
    s.model = r.text();
    s.intent = r.text();
    s.attackSize = r.number<double>();
    s.fillerSize = r.number<double>();
    s.tau = r.text();
    s.seed = r.number<int32_t>();
    s.settings = r.text();
    s.jobSeed = r.number<uint64_t>();
    s.users = r.number<int32_t>();
    s.items = r.number<int32_t>();
    s.attackers = r.number<int32_t>();
    s.targets = r.text();
    s.tauUsed = r.number<double>();
    s.alphaUsed = r.number<double>();
    s.etaUsed = r.number<double>();
    s.iterationsUsed = r.number<double>();
    s.seconds = r.number<double>();
    s.k = r.number<int32_t>();
    s.precisionAtK = r.number<double>();
    s.recallAtK = r.number<double>();
    s.auc = r.number<double>();
    s.precision = r.number<double>();
    s.recall = r.number<double>();
    s.f1 = r.number<double>();
    s.ratingPrecision = r.number<double>();
    s.ratingRecall = r.number<double>();
    s.ratingF1 = r.number<double>();
    s.flaggedUsers = r.number<int32_t>();
    s.flaggedRatings = r.number<int64_t>();
    s.detector = r.text();
    s.residualPrecisionAtK = r.number<double>();
    s.residualRecallAtK = r.number<double>();
    s.residualAuc = r.number<double>();
    s.tasteRank = r.number<int32_t>();
    r.end();
    return s;
}

// One job on a worker, as runSweep's threads run it, without the GIL so
// that the worker's other threads (its heartbeat to the scheduler among
// them) go on. Failures come back as RuntimeError "job KEY: ...".
py::bytes runJob(const RatingData& data, const py::bytes& grid, const py::bytes& point,
                 bool keepDiverged) {
    const SweepGrid g = gridOfBytes(grid);
    const GridPoint p = pointOfBytes(point);
    SweepRecord record;
    std::string failure;
    {
        py::gil_scoped_release release;
        SilentConsole console;
        try {
            record = runSweepJob(data, g, p, console);
        } catch (const DetectionError& error) {
            if (keepDiverged && error.identifier() == "VEK:decompositionFailed") {
                try {
                    record = divergedRecord(data, g, p, 0.0);
                } catch (const std::exception& again) {
                    failure = again.what();
                }
            } else {
                failure = error.what();
            }
        } catch (const std::bad_alloc&) {
            failure = "out of memory";
        } catch (const std::exception& error) {
            failure = error.what();
        }
    }
    if (!failure.empty()) {
        throw std::runtime_error("job " + p.key + ": " + failure);
    }
    return recordBytes(record);
}

}  // namespace

void useCluster(SweepRunOptions* run, const RatingData& data, const py::object& runner,
                ClusterStop* stop) {
    // One copy for the run, pickled once when the runner scatters it.
    auto shared = std::make_shared<RatingData>(data);
    // The options are copied and dropped without the GIL (calibrateTau
    // copies them for each round): the runner's reference is dropped under it.
    std::shared_ptr<py::object> held(new py::object(runner), [](py::object* object) {
        py::gil_scoped_acquire gil;
        delete object;
    });
    run->runJobs = [shared, held, stop](const SweepGrid& grid,
                                        const std::vector<GridPoint>& points, bool keepDiverged,
                                        const std::function<void(const SweepRecord&)>& record) {
        py::gil_scoped_acquire gil;
        py::list jobs;
        for (const GridPoint& point : points) {
            jobs.append(py::make_tuple(py::bytes(point.key), pointBytes(point)));
        }
        const py::cpp_function onRow(
            [&record](const py::bytes& row) { record(recordOfBytes(row)); });
        const py::cpp_function stopped([stop] { return stop->requested.load(); });
        try {
            (*held)(py::cast(shared), gridBytes(grid), jobs, keepDiverged, onRow, stopped);
        } catch (py::error_already_set& error) {
            if (error.matches(PyExc_KeyboardInterrupt)) {
                // Kept for the caller to raise once the run has returned.
                stop->signal = std::make_unique<py::error_already_set>(std::move(error));
                stop->requested = true;
                return;
            }
            throw std::runtime_error(py::str(error.value()).cast<std::string>());
        }
    };
}

void addClusterBindings(py::module_& module) {
    py::class_<RatingData, std::shared_ptr<RatingData>>(
        module, "JobRatings", "The ratings of a sweep's jobs, as sent to a cluster's workers.")
        .def_property_readonly("users", &RatingData::users)
        .def_property_readonly("items", &RatingData::items)
        .def(py::pickle([](const RatingData& data) { return dataBytes(data); },
                        [](const py::bytes& bytes) { return dataOfBytes(bytes); }));
    module.def("run_job", &runJob, py::arg("ratings"), py::arg("grid"), py::arg("job"),
               py::arg("keep_diverged"));
}

}  // namespace vek
