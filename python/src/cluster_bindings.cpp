/*
 * Carries sweep jobs to a cluster's workers and their rows back. On the client, useCluster
 * installs a hook that packs the grid and points with Writer, hands them to the Python runner with
 * the ratings, and turns each returned row into a SweepRecord. On a worker, runJob unpacks one job
 * with Reader, runs it and packs its row. Grid, point and record each have one field list for both
 * directions, while the ratings have a hand-paired writer and reader that pickling calls. The hook
 * takes the GIL for itself, and runJob gives it up while the job runs.
 */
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
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <pybind11/stl.h>

#include "hosts/embedded/embedded_host.h"
#include "workflow/rating_files/data_identity.h"
#include "workflow/records/version.h"
#include "workflow/sweeps/sweep_csv.h"

namespace py = pybind11;

namespace vek {
namespace {

// Jobs travel to a cluster's workers as bytes: the ratings, the grid and
// each point written field by field, doubles bit for bit, so that a worker
// rebuilds exactly what the client would have run. Workers run the same
// build of vek as the client (the tag below refuses another version).
const std::string& formatTag() {
    // The closing semicolon keeps one version's tag from matching the start of a longer version's
    // tag, as Reader compares only the tag's own length.
    static const std::string tag = std::string("vek-jobs;") + vekVersion() + ";";
    return tag;
}

// Builds one message: the tag, then the values end to end with no names or type marks. Reader must
// therefore ask for the same types in the same order.
class Writer {
public:
    Writer() { bytes_ = formatTag(); }
    template <typename T>
    void number(T value) {
        // The value's own memory is copied, so its size and byte order are the machine's, and
        // client and workers must agree on both. T must be a plain value without pointers.
        bytes_.append(reinterpret_cast<const char*>(&value), sizeof value);
    }
    void text(const std::string& value) {
        // The length goes first, as eight bytes, so a text may hold any byte, zeros and separators
        // included: "abc" takes 8 + 3 = 11 bytes.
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
        // Four bytes each, whatever the enum's underlying type, to match what Reader::enums takes
        // back.
        for (E value : values) number(static_cast<int32_t>(value));
    }
    // field(x) for the shared field lists below: numbers, enums (as int32),
    // texts and lists of them.
    template <typename T>
    void field(const T& value) {
        if constexpr (std::is_enum_v<T>) {
            number(static_cast<int32_t>(value));
        } else {
            number(value);
        }
    }
    void field(const std::string& value) { text(value); }
    void field(const std::vector<std::string>& values) { texts(values); }
    void field(const std::vector<double>& values) { numbers(values); }
    template <typename E>
    void field(const std::vector<E>& values) {
        // A list of anything but strings or doubles lands here and travels as int32, so a list of
        // wider values needs an overload of its own.
        enums(values);
    }
    py::bytes done() const { return py::bytes(bytes_); }

private:
    std::string bytes_;
};

class Reader {
public:
    // what is kept as a pointer, not copied, so it must outlive the Reader; the callers here pass
    // string literals. A message shorter than the tag compares unequal and is refused too.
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
        // Copied rather than read through a cast pointer, because after a text of any length at_
        // need not be aligned for T.
        std::memcpy(&value, bytes_.data() + at_, sizeof value);
        at_ += sizeof value;
        return value;
    }
    std::string text() {
        const uint64_t size = number<uint64_t>();
        // substr would quietly give a shorter string at the end of the message, so a length beyond
        // the bytes left is refused first.
        need(size);
        std::string value = bytes_.substr(at_, size);
        at_ += size;
        return value;
    }
    std::vector<std::string> texts() {
        // A text takes at least the eight bytes of its length, even when empty: ten empty texts
        // fill 80 bytes.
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
    template <typename T>
    void field(T& value) {
        if constexpr (std::is_enum_v<T>) {
            value = static_cast<T>(number<int32_t>());
        } else {
            value = number<T>();
        }
    }
    void field(std::string& value) { value = text(); }
    void field(std::vector<std::string>& values) { values = texts(); }
    void field(std::vector<double>& values) { values = numbers(); }
    template <typename E>
    void field(std::vector<E>& values) {
        values = enums<E>();
    }
    // Called after the last field: leftover bytes mean that the writer put in more than this
    // reader knows of.
    void end() const {
        if (at_ != bytes_.size()) {
            throw std::invalid_argument(std::string(what_) + ": " +
                                        std::to_string(bytes_.size() - at_) + " bytes left over");
        }
    }

private:
    void need(uint64_t size) const {
        // at_ never passes the end, so the subtraction cannot wrap, whereas at_ + size could for a
        // huge size.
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

// The order and types here are repeated by hand in dataOfBytes, so change both together. Where
// number has no explicit type it writes the member's own type, which the reader has to name: a
// rating is int32, int32, double and int64, 24 bytes in all.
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
    // count comes from the message, so the reservation is capped by the message's length. The cap
    // never falls below a true count, since each rating takes 24 bytes; a count that is too high
    // ends in number's "cut short" error.
    data->ratings.reserve(static_cast<size_t>(std::min<uint64_t>(count, bytes.size())));
    for (uint64_t i = 0; i < count; ++i) {
        Rating rating;
        rating.user = r.number<int32_t>();
        rating.item = r.number<int32_t>();
        rating.value = r.number<double>();
        rating.line = r.number<int64_t>();
        // Indexes are 0-based: with 3 users, user 2 passes and user 3 is refused. The message
        // counts ratings from 1.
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

// Each type's fields in one list, which Writer writes and Reader reads
// (Grid is the type, const or not), so that the two sides cannot drift
// apart when a field is added.
template <typename Io, typename Grid>
void gridFields(Io& io, Grid& grid) {
    // Only field is called alike on Writer and Reader, so every line must go through it. The order
    // of the lines is the order of the bytes.
    io.field(grid.models);
    io.field(grid.hiddenModels);
    io.field(grid.intents);
    io.field(grid.attackSizes);
    io.field(grid.fillerSizes);
    io.field(grid.seeds);
    io.field(grid.taus);
    io.field(grid.params);
    auto& a = grid.attack;
    io.field(a.model);
    io.field(a.intent);
    io.field(a.attackSize);
    io.field(a.fillerSize);
    io.field(a.targets);
    io.field(a.bandLow);
    io.field(a.bandHigh);
    io.field(a.popularCount);
    io.field(a.segment);
    io.field(a.segmentSize);
    io.field(a.fillerPool);
    io.field(a.popularShare);
    io.field(a.profileSizes);
    io.field(a.fillerNoise);
    io.field(a.targetShift);
    io.field(a.targetCount);
    io.field(a.seed);
    io.field(grid.detectors);
    io.field(grid.fast);
    io.field(grid.k);
    io.field(grid.baseSeed);
    io.field(grid.dataIdentity);
}

template <typename Io, typename Point>
void pointFields(Io& io, Point& p) {
    io.field(p.index);
    io.field(p.model);
    io.field(p.hidden);
    io.field(p.intent);
    io.field(p.attackSize);
    io.field(p.fillerSize);
    io.field(p.tau);
    io.field(p.seed);
    io.field(p.key);
    io.field(p.detector);
    io.field(p.jobSeed);
}

// A row's fields are the sweep file's columns, in their order.
template <typename Io, typename Record>
void recordFields(Io& io, Record& s) {
    for (const SweepColumn& column : sweepColumns()) {
        // Each column holds a pointer to a SweepRecord member, and visit picks the field overload
        // for that member's type. A new column thus travels without a change here, while a member
        // without a column keeps its default on the client.
        std::visit([&](auto member) { io.field(s.*member); }, column.member);
    }
}

py::bytes gridBytes(const SweepGrid& grid) {
    Writer w;
    gridFields(w, grid);
    return w.done();
}

SweepGrid gridOfBytes(const std::string& bytes) {
    Reader r(bytes, "cluster grid");
    SweepGrid grid;
    gridFields(r, grid);
    r.end();
    return grid;
}

py::bytes pointBytes(const GridPoint& p) {
    Writer w;
    pointFields(w, p);
    return w.done();
}

GridPoint pointOfBytes(const std::string& bytes) {
    Reader r(bytes, "cluster job");
    GridPoint p;
    pointFields(r, p);
    r.end();
    return p;
}

py::bytes recordBytes(const SweepRecord& s) {
    Writer w;
    recordFields(w, s);
    return w.done();
}

SweepRecord recordOfBytes(const std::string& bytes) {
    Reader r(bytes, "cluster row");
    SweepRecord s;
    recordFields(r, s);
    r.end();
    return s;
}

// One job on a worker, as runSweep's threads run it, without the GIL so
// that the worker's other threads (its heartbeat to the scheduler among
// them) go on. Failures come back as RuntimeError "job KEY: ...".
py::bytes runJob(const RatingData& data, const py::bytes& grid, const py::bytes& point,
                 bool keepDiverged) {
    // Unpacked before the GIL is released, because grid and point are Python objects.
    const SweepGrid g = gridOfBytes(grid);
    const GridPoint p = pointOfBytes(point);
    SweepRecord record;
    std::string failure;
    {
        // The inner block gives the GIL back before recordBytes makes a Python object; record and
        // failure are declared outside it to outlive it.
        py::gil_scoped_release release;
        SilentConsole console;
        record = runSweepJobOrFailure(data, g, p, console, keepDiverged, &failure);
    }
    if (!failure.empty()) {
        throw std::runtime_error(failure);
    }
    return recordBytes(record);
}

}  // namespace

// Call with the GIL held, as runner is copied here. The hook keeps stop as a bare pointer, so the
// ClusterStop must outlive run and every copy of it.
void useCluster(SweepRunOptions* run, const py::object& runner, ClusterStop* stop) {
    // The options are copied and dropped without the GIL (calibrateTau
    // copies them for each round): the runner's reference is dropped under it.
    std::shared_ptr<py::object> held(new py::object(runner), [](py::object* object) {
        py::gil_scoped_acquire gil;
        delete object;
    });
    // The ratings of the last batch as Python sees them: the same object
    // for the same ratings, so that the runner scatters them once for all
    // of a calibration's rounds.
    struct Sent {
        std::string identity;
        // Null until the first batch, which the hook's test relies on.
        py::object ratings;
    };
    std::shared_ptr<Sent> sent(new Sent, [](Sent* last) {
        py::gil_scoped_acquire gil;
        delete last;
    });
    run->runJobs = [held, stop, sent](const RatingData& data, const SweepGrid& grid,
                                      const std::vector<GridPoint>& points, bool keepDiverged,
                                      const std::function<void(const SweepRecord&)>& record) {
        // Needs only C++ data, so it is worked out before the GIL is taken. Batches are compared
        // by this identity, not by address, so an equal copy of the ratings still reuses the
        // object already sent.
        const std::string identity = dataIdentity(data);
        py::gil_scoped_acquire gil;
        if (!sent->ratings || sent->identity != identity) {
            // One copy for the batches, pickled once when the runner scatters it.
            sent->ratings = py::cast(std::make_shared<RatingData>(data));
            sent->identity = identity;
        }
        py::list jobs;
        for (const GridPoint& point : points) {
            jobs.append(py::make_tuple(py::bytes(point.key), pointBytes(point)));
        }
        // record is held by reference and lives only as long as this call, so the runner must not
        // keep onRow and call it after returning.
        const py::cpp_function onRow(
            [&record](const py::bytes& row) { record(recordOfBytes(row)); });
        // Lets the Python side ask whether a stop was requested; it reads the same flag that the
        // catch below sets.
        const py::cpp_function stopped([stop] { return stop->requested.load(); });
        try {
            (*held)(sent->ratings, gridBytes(grid), jobs, keepDiverged, onRow, stopped);
        } catch (py::error_already_set& error) {
            if (error.matches(PyExc_KeyboardInterrupt)) {
                // Kept for the caller to raise once the run has returned.
                stop->signal = std::make_unique<py::error_already_set>(std::move(error));
                // Set after signal, so that whoever sees the flag finds the exception in place.
                // The hook then returns normally instead of throwing through the run.
                stop->requested = true;
                return;
            }
            // Only the exception's text goes on, taken while the GIL is still held, so code
            // without the GIL gets a plain C++ error and no Python object.
            throw std::runtime_error(py::str(error.value()).cast<std::string>());
        }
    };
}

void addClusterBindings(py::module_& module) {
    // The shared_ptr holder matches what useCluster casts and what unpickling returns; the cast in
    // the hook needs this class registered. There is no constructor for Python, which gets these
    // objects from the hook or by unpickling.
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
