// The declarations themselves: one per option, in the order of
// docs/options.md, and the option sections of each command's help page.
// The help lines are the pages' own wording, wrapped for their columns.

#include "option_table.h"

#include <map>
#include <utility>

namespace vek {
namespace {

// Chained setters, so that each declaration reads as one statement.
class Declare {
public:
    // Takes the three things each declaration must state: the bare name without "--", the kind,
    // and the commands as an OR of command flags. A mask of 0 is allowed and used: version,
    // progress, taste_rank and as_frame are in the table for their documentation or Python
    // keyword, though no command takes them. Fields that no setter touches keep what
    // OptionDeclaration itself gives them.
    Declare(const char* name, OptionKind kind, unsigned commands) {
        // A name may be declared more than once as long as the masks do not overlap: threads,
        // score, k, models, filler, seeds, attack-size, chart-format and tau each appear twice. A
        // name alone therefore does not identify an entry; name and command together do.
        d_.name = name;
        d_.kind = kind;
        d_.commands = commands;
    }
    // The one-character form of the option. The table uses h, o, j, q and v, once each; a new
    // letter must differ from those of the other options on the same commands, or the short form
    // would be ambiguous.
    Declare& letter(char c) {
        d_.letter = c;
        // Each setter returns the same object by reference, so a whole chain fills one d_ without
        // copying it at every step. The object is the temporary made by option(), which lives
        // until the end of the full expression, long enough for the conversion to
        // OptionDeclaration at the chain's end.
        return *this;
    }
    // The default is kept as text whatever the option's kind, and it need not parse as that kind:
    // top, an Integer, has "10", but jobs, an Integer too, has "every core". Options whose default
    // depends on other input, such as detect's threads or max-jobs, leave it out and explain the
    // rule in their help lines.
    Declare& byDefault(const char* text) {
        d_.defaultText = text;
        return *this;
    }
    // Sets the lower end of a numeric range; open excludes the bound itself. For tau, atLeast(0,
    // true) means above 0, as its refusal says, while filler-noise uses atLeast(0), so that 0, its
    // default, lies inside the range.
    Declare& atLeast(double low, bool open = false) {
        // The flag is what marks a bound as present, because 0 is a real bound here (top,
        // base-seed, filler-noise) and the number alone could not tell "at least 0" from "no lower
        // bound".
        d_.hasLow = true;
        d_.low = low;
        d_.lowOpen = open;
        return *this;
    }
    // The upper end, with the same meaning of open. Contamination combines atLeast(0, true) with
    // atMost(0.5) for the range (0, 0.5], so 0.5 is in and 0 is out; filler uses atMost(1, true),
    // so 1 is out, whereas probe-size and attack-size accept 1. Bounds are doubles for Integer
    // options as well, which hold whole numbers of this size exactly.
    Declare& atMost(double high, bool open = false) {
        d_.hasHigh = true;
        d_.high = high;
        d_.highOpen = open;
        return *this;
    }
    // The meaning depends on the kind. For a Choice these are the values to choose from; for a
    // Real or an Integer they are words accepted besides a number, as auto and size for tau or all
    // for sample-users; for series, a List, they are the entries that may be joined by commas. A
    // change here usually needs the same change in the summary and the help lines, which repeat
    // the words by hand.
    Declare& words(std::vector<std::string> list) {
        // The list arrives by value and is moved into place, replacing an earlier one: a second
        // words() in a chain would not add to the first.
        d_.words = std::move(list);
        return *this;
    }
    // The whole message shown for a refused value, with the option's name written out, so renaming
    // an option means editing this text too. The messages of the Real options (tau, contamination,
    // filler-noise, target-shift) hold one '%s' for the refused text; those of the Integer options
    // (top, k, base-seed, seed) hold none. Whatever formats them must cope with both forms.
    Declare& refusal(const char* text) {
        d_.refusal = text;
        return *this;
    }
    // The keyword may differ from the option's name: jobs is n_jobs, base-seed is seed, and
    // detect's score is user_score. Keywords can also repeat within a command, as chart and svg
    // both map to chart on report, so a lookup by keyword must not assume a single match.
    Declare& python(const char* keyword, const char* defaultLiteral = "") {
        d_.python = keyword;
        // The default is Python source text, not a value: a string default carries its own quotes,
        // as in "'auto'", next to "None", "0.02" or a whole tuple. It is kept apart from
        // byDefault() because the two can differ, as for jobs with None in Python and "every core"
        // in words.
        d_.pythonDefault = defaultLiteral;
        return *this;
    }
    // An earlier spelling of the keyword. Unlike python(), which replaces, this appends, so a
    // chain may name several. An alias must not be the main keyword of another option on the same
    // command: detect can take score as an alias of user_score because the declaration whose
    // keyword is score belongs to calibrate alone.
    Declare& olderPython(const char* keyword) {
        d_.pythonAliases.push_back(keyword);
        return *this;
    }
    // The name in Octave's name/value pairs, given separately since it is not derived from the
    // others: calibration-iterations is iterations there, but calibration_iterations in Python.
    // Both seed and base-seed use seed, which stays unambiguous because no command takes both
    // options.
    Declare& octave(const char* name) {
        d_.octave = name;
        return *this;
    }
    // The short wording for the documentation, in Markdown with backticks, while the lines given
    // to help() are plain text for a terminal. Neither is made from the other, so a changed
    // meaning or default has to be edited in both.
    Declare& summary(const char* text) {
        d_.summary = text;
        return *this;
    }
    // Drops the declaration's own row from the docs where another entry's row already covers it:
    // fast is described with exact, items with users, svg with chart. The second entry of a
    // repeated name is marked the same way, except tau on report, which keeps a row of its own
    // labelled "(report)". When a marked option changes, the text to update is that of the
    // covering row.
    Declare& inAnotherRow() {
        d_.inDocs = false;
        return *this;
    }
    // Marks the option as advanced on some of its commands only, so that one declaration can be
    // advanced for detect and ordinary for calibrate or sweep.
    Declare& advancedOn(unsigned commands) {
        // Assigned, not ORed: a second call would drop the commands of the first. Each use in the
        // table passes kDetect, and on options whose own mask includes it; a command outside that
        // mask would have no meaning here.
        d_.advanced = commands;
        return *this;
    }
    // Text for the command line's cell in the docs, given where the bare "--name" is not enough:
    // to show a value's form (`--params T,A,E,N`), to name two options in one row (`--exact` /
    // `--fast`), or to put a dash where the command line has no such option.
    Declare& docCli(const char* text) {
        // The text is Markdown for a table, so a vertical bar inside a cell must be escaped:
        // sample-users writes "N\\|all" in C++, which is N\|all in the page. A plain bar would end
        // the cell.
        d_.doc.cli = text;
        return *this;
    }
    // Text for the Python cell, needed when the keyword does not tell the whole story: where it
    // belongs to one entry point only, where another mechanism does the job (labels are read by
    // `vek.read_labels`), or where the sense is inverted, as quiet is `verbose=False`.
    Declare& docPython(const char* text) {
        d_.doc.python = text;
        return *this;
    }
    // The same for Octave. It often points to something other than a name/value pair, such as a
    // position in a numeric vector (`params(1)` for tau, `params(5) = 1` for the fast route) or a
    // separate function, so it cannot be built from octave().
    Declare& docOctave(const char* text) {
        d_.doc.octave = text;
        return *this;
    }
    // Names the commands or functions a docs row speaks for when that is not simply the entry's
    // own mask. The threads row belongs to detect's entry but says "detect, calibrate, sweep",
    // since the entry for the other two has no row.
    Declare& docWhere(const char* text) {
        d_.doc.where = text;
        return *this;
    }
    // Adds one block of help for a set of commands. An option can be worded differently per page,
    // so this may be called repeatedly: out has five blocks, one for each command that takes it.
    // Within an option the blocks' masks must not overlap and should stay inside the option's own
    // mask, so that a page finds exactly one block. Flags take no value and so have nothing to
    // name in metavar.
    Declare& help(unsigned commands, const char* metavar, std::vector<std::string> lines) {
        // The braces fill the block in member order: commands, metavar, lines. Each string is one
        // printed line, already wrapped by hand, so a longer wording needs new line breaks here
        // rather than a longer string.
        d_.help.push_back({commands, metavar, std::move(lines)});
        return *this;
    }
    // Implicit on purpose of use: the group functions return braced lists of finished chains, and
    // this conversion turns each Declare& into the OptionDeclaration that the vector holds. Marked
    // explicit, those lists would no longer compile.
    operator OptionDeclaration() const {
        // A copy, because the chain ends in a reference to a temporary that is gone once the list
        // is built. The cost is small, since optionTable() builds the table once.
        return d_;
    }

private:
    // The declaration being filled. Setters overwrite their field, so the last call wins, except
    // olderPython() and help(), which append.
    OptionDeclaration d_;
};

// Starts a chain. Returned by value, so the caller holds a temporary on which the setters work:
// option("top", ...).byDefault("10").atLeast(0) changes that one object three times (construction
// and two setters) before it is converted and stored.
Declare option(const char* name, OptionKind kind, unsigned commands) {
    return Declare(name, kind, commands);
}

// --score's help, on detect and calibrate alike.
std::vector<std::string> scoreHelp() {
    // Built anew on each call because help() takes its lines over by move. Both declarations of
    // score use it, and both help pages list score in a section with the same second value, 18;
    // calibrate's other sections have 24. Moving score among those would pair this shared wording
    // with a different value.
    return {"how users are ranked: sum (of |S| over their ratings),",
            "residual (the mean squared distance of their ratings from",
            "the taste the users share, the leading directions of X up",
            "to the largest gap in its singular values: it finds",
            "attackers whose filler follows no taste, however chosen),",
            "items (their part in the top suspect items' ratings at",
            "the item's extreme, then the sum: a group that shares a",
            "target stands out even when its filler copies real",
            "users), or auto (default): with --tau auto items or",
            "residual, whichever ranks the probes best, and items",
            "whenever the file's own first suspect item stands out",
            "with S or twins behind it, or far past the bar; else sum"};
}

// What every command shares: help, output, jobs, console, layout, tau.
std::vector<OptionDeclaration> commonOptions() {
    // Of the entries here only help reaches every command; report takes neither out, layout, jobs
    // nor quiet. The tau entry is detect's alone, since report has its own in reportOptions(). It
    // accepts the words auto and size or a number above 0. As a number for size: the help gives
    // 10/sqrt(users), so 943 users yield 10/30.7, about 0.326.
    return {
        option("help", OptionKind::Flag, kDetect | kCalibrate | kSynth | kInject | kSweep | kReport)
            .letter('h')
            .summary("describe every option")
            .docCli("`-h`, `--help`, `--help-all`, `vek help CMD`")
            .docPython("`help(vek.NAME)`")
            .docOctave("`help NAME`")
            .docWhere("all"),
        option("version", OptionKind::Flag, 0)
            .summary("the tools' version")
            .docPython("`vek.__version__`")
            .docWhere("`vek`"),
        option("out", OptionKind::Text, kDetect | kCalibrate | kSynth | kInject | kSweep)
            .letter('o')
            .summary("where the results go")
            .docPython("— (returned)")
            .docOctave("— (returned)")
            .help(kDetect, "DIR",
                  {"folder for the results, made with any missing parents and",
                   "checked writable before any work; files in it are",
                   "replaced. Default: a new folder vek-detect-DATE-TIME[-N]",
                   "in the current folder, never an earlier run's."})
            .help(kCalibrate, "DIR",
                  {"folder for the files, made with any missing parents and",
                   "checked writable before any work (default: a new",
                   "folder vek-calibrate-DATE-TIME[-N])"})
            .help(kSynth, "FILE", {"where the ratings go (required)"})
            .help(kInject, "FILE", {"the attacked ratings (required; not RATINGS itself)"})
            .help(kSweep, "FILE",
                  {"the CSV to append to (required); a file that is not",
                   "a sweep's, or holds rows of other settings, is refused"}),
        option("jobs", OptionKind::Integer, kDetect | kCalibrate | kSweep)
            .letter('j')
            .byDefault("every core")
            .atLeast(1)
            .atMost(1000000)
            .python("n_jobs", "None")
            .octave("jobs")
            .summary("jobs at once (default: every core, as the memory allows)")
            .help(kDetect | kCalibrate, "N",
                  {"jobs at once (default: every core it may use), never",
                   "more than the available memory holds"})
            .help(kSweep, "N",
                  {"jobs at once (default: every core it may use), never",
                   "more than the available memory holds, by each job's",
                   "size (which grows with users x items)"}),
        option("quiet", OptionKind::Flag, kDetect | kCalibrate | kSynth | kInject | kSweep)
            .letter('q')
            .summary("print nothing but errors")
            .docPython("`verbose=False` (`detect`; the default of `sweep`, `calibrate`, "
                       "`Detector.fit`)")
            .docOctave("`'verbose', false` (`vek_calibrate`)")
            .docWhere("all")
            .help(kDetect | kCalibrate | kSynth | kInject, "", {"print nothing but errors"})
            .help(kSweep, "", {"no progress, only errors"}),
        // Python's progress lines, which the command prints unless --quiet.
        option("progress", OptionKind::Flag, 0)
            .summary("the jobs' progress lines, to the `vek` logger or stderr")
            .docCli("(progress lines)")
            .docPython("`verbose=True` (`sweep`, `calibrate`, `Detector.fit`)")
            .docWhere("sweep, calibrate, detect"),
        option("verbose", OptionKind::Flag, kDetect)
            .letter('v')
            .python("verbose")
            .summary("stream the module's console lines")
            .docPython("`verbose=True` (`detect`)")
            .docOctave("— (`VEK` always prints)")
            .help(kDetect, "", {"also stream the module's console lines to standard output"}),
        option("layout", OptionKind::Choice, kDetect | kCalibrate | kSynth | kInject | kSweep)
            .byDefault("auto")
            .words({"auto", "tab", "dat", "csv"})
            .python("layout", "'auto'")
            .octave("layout")
            .summary("`auto`, `tab`, `dat`, `csv`")
            .advancedOn(kDetect)
            .docWhere("all that read a file")
            .help(kDetect, "L", {"auto (default), tab (also spaces), dat or csv"})
            .help(kCalibrate | kInject | kSweep, "L", {"auto (default), tab, dat or csv"})
            .help(kSynth, "L",
                  {"tab (default: user<TAB>item<TAB>rating<TAB>timestamp, as",
                   "u.data), dat (user::item::rating::timestamp, as ratings.dat)",
                   "or csv (userId,movieId,rating,timestamp after a header line)"}),
        option("tau", OptionKind::Real, kDetect)
            .byDefault("auto")
            .atLeast(0, true)
            .words({"auto", "size"})
            .refusal("--tau must be auto, size or a finite number > 0, not '%s'")
            .python("tau", "'auto'")
            .summary("`auto` (default), `size`, or a number")
            .docPython("`tau` (`Detector`)")
            .docOctave("`params(1)`, or `vek_calibrate`")
            .help(kDetect, "auto|size|T",
                  {"auto (default): choose tau for these ratings first, by",
                   "probes (as vek calibrate; the options below), and detect",
                   "with it; size: the module's size default (10/sqrt(users),",
                   "which on many rating files leaves S empty); T: that tau."})};
}

// The hyper-parameters, the route and the BLAS threads.
std::vector<OptionDeclaration> routeOptions() {
    // The params list has no declared bounds because a value of 0 or less is meaningful: it keeps
    // the default, so "0,0,0,50" sets num_iterations alone. Exact and fast are two flags for one
    // choice, and only fast carries a Python keyword; exact is `fast=False`. Threads needs two
    // entries since its default differs: on detect it depends on the matrix and the environment,
    // while calibrate and sweep use 1, so that jobs running side by side do not compete for cores.
    return {
        option("params", OptionKind::List, kDetect | kCalibrate | kSweep)
            .python("params", "None")
            .octave("params")
            .summary("tau, alpha, eta, num_iterations; a value <= 0 keeps its default")
            .advancedOn(kDetect)
            .docCli("`--params T,A,E,N`")
            .docOctave("`params` (`VEK`'s third input, `vek_calibrate`)")
            .help(kDetect, "T,A,E,N",
                  {"tau, alpha, eta, num_iterations; a value <= 0 keeps its",
                   "default for the matrix size. A T > 0 without --tau is",
                   "the tau (no calibration); --tau overrides T, and with",
                   "--tau auto T is the middle of the search."})
            .help(kCalibrate, "T,A,E,N",
                  {"tau, alpha, eta, num_iterations of every job and of the",
                   "final run (a value <= 0 keeps its default); a tau",
                   "given here is the middle of the search"})
            .help(kSweep, "T,A,E,N",
                  {"tau, alpha, eta, num_iterations for every job; a value",
                   "<= 0 keeps the default for the matrix size"}),
        // Python's fast=False; its keyword is fast's.
        option("exact", OptionKind::Flag, kDetect | kCalibrate | kSweep)
            .summary("the route of the low-rank step (fast is the default on the command line and "
                     "in `Detector`; `vek.detect` and `VEK` default to the exact route)")
            .advancedOn(kDetect)
            .docCli("`--exact` / `--fast`")
            .docPython("`fast=False` / `fast=True`")
            .docOctave("`params(5) = 1` for the fast route; `'fast'`")
            .help(
                kDetect, "",
                {"the module's own route, bit for bit; by default the",
                 "low-rank step goes through the Gram matrix of the smaller",
                 "side (the fast route): the same results to about 1e-14,", "several times faster"})
            .help(kCalibrate, "",
                  {"every job on the module's own route, bit for bit; by",
                   "default the low-rank step goes through the Gram",
                   "matrix (the fast route: the same to about 1e-14,", "several times faster)"})
            .help(kSweep, "",
                  {"the module's own route, bit for bit; by default the",
                   "low-rank step goes through the Gram matrix (the fast",
                   "route: the same to about 1e-14, several times",
                   "faster). The settings column records it (fast=on/off)"}),
        option("fast", OptionKind::Flag, kDetect | kCalibrate | kSweep)
            .python("fast", "True")
            .octave("fast")
            .summary("the fast route")
            .inAnotherRow()
            .advancedOn(kDetect)
            .help(kDetect | kCalibrate | kSweep, "",
                  {"the fast route (the default; kept for older scripts)"}),
        option("threads", OptionKind::Integer, kDetect)
            .atLeast(1)
            .atMost(1000000)
            .python("threads", "None")
            .summary("BLAS threads of the fast route")
            .advancedOn(kDetect)
            .docPython("`threads` (`detect`)")
            .docOctave("— (`OPENBLAS_NUM_THREADS`, `maxNumCompThreads`)")
            .docWhere("detect, calibrate, sweep")
            .help(kDetect, "N",
                  {"BLAS threads of the fast route's final detection",
                   "(OpenBLAS; default: OPENBLAS_NUM_THREADS when set, else",
                   "1 below 1500 users or items, every core above);",
                   "calibration jobs run one each"}),
        option("threads", OptionKind::Integer, kCalibrate | kSweep)
            .byDefault("1")
            .atLeast(1)
            .atMost(1000000)
            .python("threads", "1")
            .summary("BLAS threads of the fast route while the jobs run")
            .inAnotherRow()
            .help(kCalibrate | kSweep, "N",
                  {"BLAS threads of the fast route while the jobs run",
                   "(default 1, so that jobs side by side do not share",
                   "cores; with --jobs 1 and N cores, one job at a time", "uses them all)"})};
}

// Labels, scores, detectors and the attacker count.
std::vector<OptionDeclaration> scoreOptions() {
    // Score has one entry per command because the Python keyword differs: user_score on detect,
    // score on calibrate. Their word lists and defaults are otherwise the same and must be changed
    // together. K is split too: detect has its own refusal and no upper bound, sweep is capped at
    // 1000000. The words of detector and the names in the help of detectors describe the same five
    // detectors, but the latter, a List, has no words to check against, so a new detector has to
    // be added to both texts.
    return {
        option("labels", OptionKind::Text, kDetect)
            .summary("the true attack, for the metrics only")
            .docCli("`--labels FILE`")
            .docPython("`vek.read_labels(FILE, ratings)`")
            .docOctave("`vek_read_ratings(..., 'labels', FILE)`")
            .help(kDetect, "FILE",
                  {"the true attack: one attacker user id per line, or one",
                   "'user item' malicious rating per line (told apart by the",
                   "number of fields; '#' lines are comments). Used for the",
                   "final metrics only, never by the calibration. Adds the",
                   "module's per-iteration metrics and DIR/metrics.json."}),
        // Detector takes it as user_score: scikit-learn calls an estimator's
        // score attribute as a method.
        option("score", OptionKind::Choice, kDetect)
            .byDefault("auto")
            .words({"auto", "sum", "residual", "items"})
            .python("user_score", "'auto'")
            .olderPython("score")
            .octave("score")
            .summary("`auto`, `sum`, `residual`, `items`")
            .advancedOn(kDetect)
            .docPython("`user_score` (`Detector`), `score` (`calibrate`)")
            .docWhere("detect, calibrate")
            .docOctave("`'score'` (`vek_calibrate`); `vek_user_scores`, `vek_residual_scores`")
            .help(kDetect, "S", scoreHelp()),
        option("score", OptionKind::Choice, kCalibrate)
            .byDefault("auto")
            .words({"auto", "sum", "residual", "items"})
            .python("score", "'auto'")
            .octave("score")
            .summary("`auto`, `sum`, `residual`, `items`")
            .inAnotherRow()
            .help(kCalibrate, "S", scoreHelp()),
        option("detector", OptionKind::Choice, kDetect)
            .byDefault("vek")
            .words({"vek", "rdma", "degsim", "pca-varselect", "popularity"})
            .python("detector", "'vek'")
            .summary("`vek`, `rdma`, `degsim`, `pca-varselect`, `popularity`")
            .docOctave("`vek_peer_scores(ratings, detector)`")
            .help(kDetect, "D",
                  {"vek (default), or a classic peer detector instead of VEK:",
                   "rdma (rating deviation from mean agreement), degsim (mean",
                   "similarity to the 25 nearest users), pca-varselect (the",
                   "smallest loadings on the top 3 principal components of the",
                   "z-scored users) or popularity (the leak check: how far the",
                   "mean popularity of a user's items lies from the users'",
                   "mean, in standard deviations; it reads no rating value).",
                   "A peer writes suspects.csv and, with labels, metrics.json."}),
        option("detectors", OptionKind::List, kSweep)
            .byDefault("vek,popularity")
            .python("detectors", "('vek', 'popularity')")
            .summary("the detectors of a sweep (default `vek,popularity`)")
            .help(kSweep, "D,...",
                  {"what ranks the users (default vek,popularity): vek (a",
                   "job per tau, each scoring both the sum of |S| and the",
                   "residual score) and the peers rdma, degsim,",
                   "pca-varselect and popularity (one job per attack and",
                   "seed, on the same attacked ratings; no tau).",
                   "popularity reads no rating value: where it ranks the",
                   "attackers high, the attack leaks through which items",
                   "it rates, and any detector may find it for that reason"}),
        option("top", OptionKind::Integer, kDetect)
            .byDefault("10")
            .atLeast(0)
            .refusal("--top must be 0 or more")
            .python("top", "10")
            .summary("suspects shown in the summary")
            .docPython("`top` (`Detector`)")
            .help(kDetect, "K", {"suspects shown in the summary (default 10)"}),
        option("contamination", OptionKind::Real, kDetect)
            .byDefault("auto")
            .atLeast(0, true)
            .atMost(0.5)
            .words({"auto"})
            .refusal("--contamination must be auto or a share in (0, 0.5], not '%s'")
            .python("contamination", "'auto'")
            .summary("how many users are flagged as attackers: `auto` (default, read off the "
                     "scores) or a share in (0, 0.5]")
            .docPython("`contamination` (`Detector`)")
            .help(kDetect, "auto|SHARE",
                  {"how many users are flagged as attackers (the",
                   "flagged column of suspects.csv): auto (default), read off",
                   "the scores without labels (a clear gap after the top",
                   "group, else none), or the top SHARE of the users, SHARE",
                   "in (0, 0.5] (a tie across the cut is left out whole)"}),
        option("k", OptionKind::Integer, kDetect)
            .atLeast(1)
            .refusal("--k must be a whole number of at least 1")
            .python("k")
            .summary("k of precision@k and recall@k")
            .docOctave("`k` (`vek_metrics`' fifth input)")
            .docWhere("detect, sweep")
            .help(kDetect, "K",
                  {"k of precision@k and recall@k (default: the number of",
                   "attackers in the labels)"}),
        option("k", OptionKind::Integer, kSweep)
            .atLeast(1)
            .atMost(1000000)
            .python("k")
            .summary("k of precision@k")
            .inAnotherRow()
            .help(kSweep, "K", {"k of precision@k (default: the number of attackers)"}),
        option("taste_rank", OptionKind::Integer, 0)
            .python("taste_rank")
            .octave("taste_rank")
            .summary("the directions of X taken as shared taste")
            .docCli("—")
            .docWhere("(`residual_scores`)")};
}

// The calibration's probes and budget.
std::vector<OptionDeclaration> calibrationOptions() {
    // Detect and calibrate share the probe options; sweep takes lists for its grid, under plural
    // names (intents, fillers) or in a second entry of the same name (models, seeds). The job
    // budget in numbers: with the four default models and 2 seeds the default is 19 x 4 x 2 = 152
    // jobs and the least allowed is 11 x 4 x 2 = 88. Adding a default model or seed raises both.
    // The default sample of 943 users is 400, since a sixth, 157, is below the range of 400 to
    // 1000; for 6040 users it is 1000, as a sixth is 1007.
    return {
        option("models", OptionKind::List, kDetect | kCalibrate)
            .byDefault("random,average,bandwagon,average-hidden")
            .python("models", "('random', 'average', 'bandwagon', 'average-hidden')")
            .octave("models")
            .summary("probe or attack models, each also `MODEL-hidden`")
            .advancedOn(kDetect)
            .docWhere("detect, calibrate, sweep")
            .help(kDetect | kCalibrate, "M,...",
                  {"probe models (default random,average,bandwagon,",
                   "average-hidden; also segment and lovehate, which",
                   "needs --intent nuke). MODEL-hidden: the model's",
                   "probes hide, filler only among the most rated fifth",
                   "of the items and as many ratings as a real user"}),
        option("models", OptionKind::List, kSweep)
            .python("models")
            .summary("the attack models of a grid")
            .inAnotherRow()
            .help(kSweep, "M,...",
                  {"random, average, bandwagon, segment, lovehate,",
                   "reverse-bandwagon, mixed (as vek inject), and",
                   "each as MODEL-hidden: filler only among the most",
                   "rated fifth of the items, as many ratings as a real",
                   "user (careful attackers)"}),
        option("intent", OptionKind::Choice, kDetect | kCalibrate | kInject)
            .byDefault("push")
            .words({"push", "nuke"})
            .python("intent", "'push'")
            .octave("intent")
            .summary("`push` or `nuke`")
            .advancedOn(kDetect)
            .help(kDetect | kCalibrate, "I", {"push (default) or nuke"})
            .help(kInject, "I", {"push (target at the maximum; default) or nuke"}),
        option("intents", OptionKind::List, kSweep)
            .byDefault("push")
            .python("intents")
            .summary("the intents of a grid")
            .help(kSweep, "I,...", {"push and/or nuke (default push); lovehate and",
                                    "reverse-bandwagon only nuke"}),
        option("probe-size", OptionKind::Real, kDetect | kCalibrate)
            .byDefault("0.02")
            .atLeast(0, true)
            .atMost(1)
            .python("probe_size", "0.02")
            .octave("probe_size")
            .summary("probes per job, as a share of the users")
            .advancedOn(kDetect)
            .help(kDetect | kCalibrate, "S",
                  {"probe profiles per job as a share of the users", "(default 0.02)"}),
        option("filler", OptionKind::Real, kDetect | kCalibrate | kInject)
            .byDefault("0.05")
            .atLeast(0, true)
            .atMost(1, true)
            .python("filler", "0.05")
            .olderPython("filler_size")
            .octave("filler")
            .summary("filler items as a share of the items (report: the chart's filler size)")
            .advancedOn(kDetect)
            .docWhere("detect, calibrate, inject, report")
            .help(kDetect | kCalibrate, "F",
                  {"filler items per probe as a share of the items", "(default 0.05)"})
            .help(
                kInject, "F",
                {"filler items per profile as a share of the items",
                 "(default 0.05): above 0 and at most the share of the",
                 "items besides the target(s) and popular or segment", "items, so always below 1"}),
        option("filler", OptionKind::Real, kReport)
            .python("filler")
            .summary("the chart's one filler size")
            .inAnotherRow()
            .help(kReport, "F", {"the chart's one filler size (default: every one)"}),
        option("fillers", OptionKind::List, kSweep)
            .python("fillers")
            .summary("the filler sizes of a grid")
            .help(kSweep, "F,...",
                  {"filler items as a share of the items, each above 0",
                   "and at most the share besides the target and",
                   "popular/segment items (so below 1)"}),
        option("seeds", OptionKind::Integer, kDetect | kCalibrate)
            .byDefault("2")
            .atLeast(1)
            .atMost(1000000)
            .python("seeds", "2")
            .octave("seeds")
            .summary("probe draws per model (calibration); seed numbers 1..N (sweep)")
            .advancedOn(kDetect)
            .docWhere("detect, calibrate, sweep")
            .help(kDetect | kCalibrate, "N", {"probe draws per model (default 2)"}),
        option("seeds", OptionKind::Integer, kSweep)
            .byDefault("3")
            .atLeast(1)
            .atMost(1000000)
            .python("seeds", "3")
            .summary("seed numbers 1..N")
            .inAnotherRow()
            .help(kSweep, "N", {"seed numbers 1..N per setting (default 3)"}),
        option("calibration-iterations", OptionKind::Integer, kDetect | kCalibrate)
            .atLeast(1)
            .atMost(1000000)
            .python("calibration_iterations", "0")
            .octave("iterations")
            .summary("iterations of each calibration job")
            .advancedOn(kDetect)
            .help(kDetect | kCalibrate, "N",
                  {"iterations of each calibration job (default:",
                   "the final run's, at most 15 on every shape, where",
                   "15 ranked the taus as 100 or 200 did)"}),
        option("sample-users", OptionKind::Integer, kDetect | kCalibrate)
            .atLeast(1)
            .atMost(1000000)
            .words({"all"})
            .python("sample_users", "None")
            .octave("sample_users")
            .summary("the users the calibration's jobs run on")
            .advancedOn(kDetect)
            .docCli("`--sample-users N\\|all`")
            .help(kDetect | kCalibrate, "N|all",
                  {"run the jobs on a seeded sample of N users and carry",
                   "the taus back to the file (below; default: above",
                   "800 users a sixth of them, 400 to 1000; else all)"}),
        option("max-jobs", OptionKind::Integer, kDetect | kCalibrate)
            .atLeast(1)
            .atMost(1000000)
            .python("max_jobs", "0")
            .octave("max_jobs")
            .summary("the calibration's job budget")
            .advancedOn(kDetect)
            .help(kDetect | kCalibrate, "N",
                  {"job budget (default 19 taus x models x seeds; at least",
                   "the coarse grid's 11 taus x models x seeds)"}),
        option("base-seed", OptionKind::Integer, kDetect | kCalibrate | kSweep)
            .byDefault("1")
            .atLeast(0)
            .refusal("--base-seed must be 0 or more")
            .python("seed", "1")
            .octave("seed")
            .summary("mixed into every job's seed")
            .advancedOn(kDetect)
            .docPython("`random_state` (`Detector`), `seed` (`calibrate`, `sweep`)")
            .docOctave("`'seed'` (`vek_calibrate`)")
            .help(kDetect | kCalibrate, "S", {"mixed into every probe's seed (default 1)"})
            .help(kSweep, "S", {"mixed into every job's seed (default 1)"})};
}

// One injected attack: its model, size and seed.
std::vector<OptionDeclaration> injectOptions() {
    // The seed entry serves synth as well as inject. It is apart from base-seed, which is mixed
    // into the seeds of many jobs, while this one is the seed itself. An attack-size of 0.05 on
    // 943 real users means about 47 profiles; the size counts against the real users, not the
    // enlarged total, so 1 doubles the users. Report's attack-size has no default because leaving
    // it out means every size. The List options, attack-sizes among them, state their ranges in
    // help text only and declare no numeric bounds.
    return {
        option("seed", OptionKind::Integer, kSynth | kInject)
            .byDefault("1")
            .atLeast(0)
            .refusal("--seed must be 0 or more")
            .python("seed", "1")
            .octave("seed")
            .summary("the seed")
            .help(kSynth, "S", {"the seed, 0 or more (default 1)"})
            .help(kInject, "N", {"the seed (default 1)"}),
        option("model", OptionKind::Choice, kInject)
            .byDefault("random")
            .words({"random", "average", "bandwagon", "segment", "lovehate",
                    "reverse-bandwagon", "mixed", "copy"})
            .python("model", "'random'")
            .octave("model")
            .summary("`random`, `average`, `bandwagon`, `segment`, `lovehate`, "
                     "`reverse-bandwagon`, `mixed`, `copy`")
            .help(kInject, "M",
                  {"random (default), average, bandwagon, segment,",
                   "lovehate (filler at the maximum; nuke only),",
                   "reverse-bandwagon (the most disliked items at the",
                   "minimum; nuke only), mixed (random, average and",
                   "bandwagon profiles in turn, one group) or copy (each",
                   "profile a real user's ratings copied whole, plus the",
                   "target; --filler is not used)"}),
        option("attack-size", OptionKind::Real, kInject)
            .byDefault("0.05")
            .atLeast(0, true)
            .atMost(1)
            .python("attack_size", "0.05")
            .octave("attack_size")
            .summary("profiles as a share of the real users (report: the chart's attack size)")
            .docWhere("inject, report")
            .help(kInject, "S",
                  {"profiles as a share of the real users, in (0, 1]", "(default 0.05)"}),
        option("attack-size", OptionKind::Real, kReport)
            .python("attack_size")
            .summary("the chart's one attack size")
            .inAnotherRow()
            .help(kReport, "A",
                  {"the chart against tau for this one attack size", "(default: every one)"}),
        option("attack-sizes", OptionKind::List, kSweep)
            .python("attack_sizes")
            .summary("the attack sizes of a grid")
            .help(kSweep, "S,...", {"profiles as a share of the real users, each in (0, 1]"})};
}

// The shape of an attack's profiles: targets, popular and segment items, filler.
std::vector<OptionDeclaration> attackShapeOptions() {
    // Apart from labels-out, which is inject's, each entry applies to detect, calibrate, inject
    // and sweep, so a change to a default or a range here reaches the probes as well as the
    // injected attacks. The help of segment and segment-size is one sentence split over two
    // options: the first opens a bracket that the second closes. They must therefore stay
    // neighbours, in this order, in each list of helpSections(). In numbers, a target-shift of 0.5
    // on 40 profiles moves the first 20, and popular:0.2 takes 200 of 1000 candidate items.
    return {
        option("target", OptionKind::List, kDetect | kCalibrate | kInject | kSweep)
            .python("target", "None")
            .olderPython("targets")
            .octave("target")
            .summary("target item ids")
            .advancedOn(kDetect)
            .help(kDetect | kCalibrate | kInject | kSweep, "ID,...",
                  {"target items (default: one drawn from the band)"}),
        option("target-band", OptionKind::Text, kDetect | kCalibrate | kInject | kSweep)
            .byDefault("1,")
            .python("target_band", "(1, None)")
            .olderPython("band")
            .octave("target_band")
            .summary("draw targets among items with LO..HI ratings")
            .advancedOn(kDetect)
            .docCli("`--target-band LO,HI`")
            .help(kDetect | kCalibrate | kInject | kSweep, "LO,HI",
                  {"draw the target among the items with LO..HI ratings",
                   "(default 1, no upper bound; 'LO,' leaves HI open)"}),
        option("target-count", OptionKind::Integer, kDetect | kCalibrate | kInject | kSweep)
            .byDefault("1")
            .atLeast(1)
            .atMost(1000000)
            .python("target_count", "1")
            .octave("target_count")
            .summary("distinct targets drawn")
            .advancedOn(kDetect)
            .help(kDetect | kCalibrate | kInject | kSweep, "N",
                  {"draw N distinct targets from the band (default 1)"}),
        option("popular", OptionKind::Integer, kDetect | kCalibrate | kInject | kSweep)
            .byDefault("3")
            .atLeast(1)
            .atMost(1000000)
            .python("popular", "3")
            .olderPython("popular_count")
            .octave("popular")
            .summary("bandwagon: the most rated items at the maximum")
            .advancedOn(kDetect)
            .help(kDetect | kCalibrate | kInject | kSweep, "N",
                  {"bandwagon: most rated items at the maximum (default 3)"}),
        option("segment", OptionKind::List, kDetect | kCalibrate | kInject | kSweep)
            .python("segment", "None")
            .octave("segment")
            .summary("segment: its items")
            .advancedOn(kDetect)
            .help(kDetect | kCalibrate | kInject | kSweep, "ID,...",
                  {"segment: its items (default: the --segment-size items"}),
        option("segment-size", OptionKind::Integer, kDetect | kCalibrate | kInject | kSweep)
            .byDefault("5")
            .atLeast(1)
            .atMost(1000000)
            .python("segment_size", "5")
            .octave("segment_size")
            .summary("segment: its size when drawn")
            .advancedOn(kDetect)
            .help(kDetect | kCalibrate | kInject | kSweep, "N",
                  {"  most often rated with the target; default 5)"}),
        option("filler-pool", OptionKind::Text, kDetect | kCalibrate | kInject | kSweep)
            .byDefault("uniform")
            .python("filler_pool", "'uniform'")
            .octave("filler_pool")
            .summary("`uniform` or `popular[:SHARE]`")
            .advancedOn(kDetect)
            .help(kDetect | kCalibrate | kInject | kSweep, "P",
                  {"uniform (default): filler among all other items, or",
                   "popular[:SHARE]: only among the round(SHARE x items)",
                   "most rated of them (SHARE in (0, 1], default 0.2)"}),
        option("profile-size", OptionKind::Choice, kDetect | kCalibrate | kInject | kSweep)
            .byDefault("fixed")
            .words({"fixed", "real"})
            .python("profile_size", "'fixed'")
            .octave("profile_size")
            .summary("`fixed` or `real`")
            .advancedOn(kDetect)
            .help(kDetect | kCalibrate | kInject | kSweep, "S",
                  {"fixed (default): the filler share sets each profile's",
                   "filler count, or real: as many ratings as a real user",
                   "drawn at random has (the filler share then sets none)"}),
        option("filler-noise", OptionKind::Real, kDetect | kCalibrate | kInject | kSweep)
            .byDefault("0")
            .atLeast(0)
            .refusal(
                "--filler-noise is a standard deviation: a finite number of 0 or more, not '%s'")
            .python("filler_noise", "0.0")
            .octave("filler_noise")
            .summary("noise on filler ratings")
            .advancedOn(kDetect)
            .help(kDetect | kCalibrate | kInject | kSweep, "SD",
                  {"normal noise of standard deviation SD (rating units)",
                   "on every filler rating before rounding (default 0)"}),
        option("target-shift", OptionKind::Real, kDetect | kCalibrate | kInject | kSweep)
            .byDefault("0")
            .atLeast(0)
            .atMost(1)
            .refusal("--target-shift is a share of the profiles in [0, 1], not '%s'")
            .python("target_shift", "0.0")
            .octave("target_shift")
            .summary("share of profiles one step inside the extreme")
            .advancedOn(kDetect)
            .help(kDetect | kCalibrate | kInject | kSweep, "S",
                  {"the first S x profiles (S in [0, 1], default 0) rate",
                   "the targets one step inside the extreme"}),
        option("labels-out", OptionKind::Text, kInject)
            .summary("the profiles' ids, as a labels file")
            .docPython("— (`Injection.attacker_ids`)")
            .docOctave("— (`info.attacker_ids`)")
            .help(kInject, "FILE", {"the profiles' user ids, one per line"})};
}

// Synthetic ratings, and the sweep's own axes.
std::vector<OptionDeclaration> synthAndSweepOptions() {
    // Users and items have no default and share one docs row. Ratings and half-stars only refine
    // realistic, which in turn replaces density: the default count is 6.3% of the matrix, and for
    // 943 x 1682 = 1586126 cells that is about 99900, the 100000 of the help text. Those three
    // have no Python or Octave name. Without taus a sweep first calibrates and then runs three:
    // the band's low edge, the chosen tau and the high edge.
    return {
        option("users", OptionKind::Integer, kSynth)
            .atLeast(1)
            .python("users")
            .octave("users")
            .summary("the matrix size")
            .docCli("`--users`, `--items`")
            .docPython("`users`, `items`")
            .docOctave("`users`, `items`")
            .help(kSynth, "M", {"users (rows), at least 1 (required)"}),
        option("items", OptionKind::Integer, kSynth)
            .atLeast(1)
            .python("items")
            .octave("items")
            .summary("the matrix size")
            .inAnotherRow()
            .help(kSynth, "N", {"items (columns), at least 1 (required)"}),
        option("density", OptionKind::Real, kSynth)
            .byDefault("0.07")
            .atLeast(0, true)
            .atMost(1)
            .python("density", "0.07")
            .octave("density")
            .summary("mean chance of a rating")
            .help(kSynth, "D",
                  {"the mean chance of a rating, in (0, 1] (default 0.07); the",
                   "cap of 0.9 per item makes a high density come out lower"}),
        option("rank", OptionKind::Integer, kSynth)
            .byDefault("4")
            .atLeast(1)
            .atMost(1000)
            .python("rank", "4")
            .octave("rank")
            .summary("dimensions of the taste model")
            .help(kSynth, "R", {"dimensions of the taste model, 1 to 1000 (default 4)"}),
        option("realistic", OptionKind::Flag, kSynth)
            .summary("a recipe shaped like a real rating export")
            .help(kSynth, "",
                  {"a recipe shaped like a real rating export instead: long-tailed",
                   "user activity (at least 20 ratings a user) and item popularity,",
                   "popular items rated higher, one user in eight rating only 4s",
                   "and 5s, taste of rank 10, and the star shares of public movie",
                   "sets (6/11/27/34/21%); at 943 x 1682 like MovieLens-100K's",
                   "published statistics (never its data). What a bench should",
                   "judge detection on; --density does not apply"}),
        option("ratings", OptionKind::Integer, kSynth)
            .atLeast(1)
            .summary("with `--realistic`: about that many ratings")
            .help(kSynth, "R",
                  {"with --realistic: about R ratings (default: 6.3% of M x N,",
                   "100000 at 943 x 1682)"}),
        option("half-stars", OptionKind::Flag, kSynth)
            .summary("with `--realistic`: ratings in halves")
            .help(kSynth, "", {"with --realistic: 0.5 to 5 in halves"}),
        option("taus", OptionKind::List, kSweep)
            .python("taus")
            .summary("the taus of a grid (none: the calibrated band's edges and middle; `size`)")
            .help(kSweep, "T,...|size",
                  {"taus to try; the other hyper-parameters from --params.",
                   "Default (no tau here or in --params): a label-free",
                   "calibration of RATINGS first (as vek calibrate, its",
                   "rows kept in FILE.calibration.csv, so that a resumed",
                   "sweep finds the same taus at once), then the band's",
                   "low edge, the chosen tau and the band's high edge,",
                   "each to 4 significant digits. size: the module's size",
                   "default (10/sqrt(users)), which at real sizes often", "leaves S empty"}),
        option("shard", OptionKind::Text, kSweep)
            .python("shard")
            .summary("one slice of the grid")
            .docCli("`--shard I/N`")
            .help(kSweep, "I/N",
                  {"run only the I-th of N slices of the grid (every N-th",
                   "job); the N shards' files concatenate into the whole"})};
}

// Tables and charts.
std::vector<OptionDeclaration> reportOptions() {
    // Chart and svg share the Python keyword chart, the latter fixing the format. Chart-format is
    // split because report takes the format from the file's extension, and so declares no default,
    // while detect and calibrate write calibration.svg unless told otherwise. Report's tau picks
    // rows that already exist, so unlike detect's it has neither words nor bounds. A size is in
    // points: 252x200 makes a PNG of 756 x 600 pixels at 3 pixels a point, and the limit of 2400
    // points is 2400/72 = 33.3 inches.
    return {
        option("format", OptionKind::Choice, kReport)
            .byDefault("text")
            .words({"text", "md", "csv", "latex"})
            .python("format", "'text'")
            .summary("`text`, `md`, `csv`, `latex`")
            .help(kReport, "F",
                  {"the table on stdout: text (the default: Markdown tables",
                   "and a note), md (the same, the note in italics), csv",
                   "(one row per group, a mean and an sd column per",
                   "metric) or latex (a booktabs tabular)"}),
        option("metric", OptionKind::Choice, kReport)
            .byDefault("precision@k")
            .words({"precision@k", "recall@k", "auc", "f1", "residual-precision@k",
                    "residual-recall@k", "residual-auc"})
            .python("metric")
            .summary("`precision@k`, `recall@k`, `auc`, `f1`")
            .help(kReport, "M",
                  {"what the chart draws: precision@k (default), recall@k,",
                   "auc, f1 (of the flagged ratings), residual-precision@k,",
                   "residual-recall@k, residual-auc (VEK's residual score)"}),
        option("chart", OptionKind::Text, kReport)
            .python("chart")
            .summary("the chart's file")
            .docCli("`--chart`, `--svg`")
            .help(kReport, "CHART",
                  {"also write a chart of one metric, one line per model",
                   "(and intent when intents vary), or per detector when",
                   "the rows hold peers (--series), each point the mean over",
                   "the seeds with an error bar of their standard deviation",
                   "(the table's). When the rows (of the filler and attack",
                   "size picked) hold several numeric taus, the chart is",
                   "against tau on a log axis, one panel per attack size",
                   "(and filler size when several); rows with tau 'default'",
                   "are left out of it. Otherwise it is against the attack",
                   "size, one panel per filler size. The format follows the",
                   "extension: .svg, .png or .pdf. What the chart shows is",
                   "printed on stderr, ready for a figure's caption."}),
        option("svg", OptionKind::Text, kReport)
            .python("chart")
            .summary("the chart's file, always SVG")
            .inAnotherRow()
            .help(kReport, "CHART", {"the same as --chart, always SVG"}),
        option("chart-format", OptionKind::Choice, kReport)
            .words({"svg", "png", "pdf"})
            .python("chart_format")
            .summary("`svg`, `png`, `pdf`")
            .docWhere("detect, calibrate, report")
            .help(kReport, "F",
                  {"svg, png or pdf, for a CHART whose extension is none of",
                   "these (one that is must agree)"}),
        option("chart-format", OptionKind::Choice, kDetect | kCalibrate)
            .byDefault("svg")
            .words({"svg", "png", "pdf"})
            .python("chart_format")
            .summary("the calibration chart's format")
            .inAnotherRow()
            .advancedOn(kDetect)
            .help(kDetect | kCalibrate, "F",
                  {"the chart of the probes against tau as svg (default),",
                   "png or pdf: DIR/calibration.svg, .png or .pdf"}),
        option("pool", OptionKind::Flag, kReport)
            .python("pool")
            .summary("one panel pooled over attack sizes")
            .help(kReport, "",
                  {"one panel: each point pools the runs of every attack and",
                   "filler size (the caption says which)"}),
        option("size", OptionKind::Text, kReport)
            .python("size")
            .summary("the chart's size in points, `WxH`")
            .help(kReport, "WxH",
                  {"the chart's size in points (1/72 inch), e.g. 252x200;",
                   "default 252 wide (a paper's column) for one panel, 504",
                   "for several, the height to suit; at most 2400 (33.3 inches)",
                   "a side. PNG has 3 pixels a point."}),
        option("tau", OptionKind::Real, kReport)
            .python("tau")
            .summary("the chart at one tau")
            .docCli("`--tau` (report)")
            .help(kReport, "T",
                  {"chart against the attack size for this one tau instead",
                   "(without it, for one tau: the first, 'default' when", "present)"}),
        option("series", OptionKind::List, kReport)
            .words({"detector", "model", "intent"})
            .python("series")
            .summary("the chart's lines: `detector`, `model`, `intent` or several")
            .help(kReport, "S",
                  {"what the chart's lines are: detector (VEK's sum of |S|,",
                   "its residual score and each peer detector: on a chart",
                   "against tau a peer, which has no tau, is a flat line",
                   "at its mean), model, intent, or several joined by",
                   "commas (detector,model). What the lines leave that",
                   "varies gets a panel each (models, intents); without",
                   "detector, the peers are left out. Default: detector",
                   "when the rows hold VEK and peers, else model (and",
                   "intent when intents vary). The note on stderr names",
                   "whatever the chart does not draw."}),
        option("as_frame", OptionKind::Flag, 0)
            .python("as_frame")
            .summary("a pandas DataFrame instead of a numpy structured array")
            .docCli("—")
            .docWhere("(`sweep`, `report`)")};
}

}  // namespace

// The one table of declarations, in the order of the groups. It is const and not changed after it
// is built, so callers may keep pointers or references to its entries for as long as the program's
// statics live.
const std::vector<OptionDeclaration>& optionTable() {
    // Built by the lambda on the first call; the language guarantees that concurrent first callers
    // wait for a single construction. Being local to the function, it is also ready for a caller
    // that runs during the start-up of another source file, which a table at namespace scope would
    // not be. Should the building throw, the next call tries again.
    static const std::vector<OptionDeclaration> table = [] {
        std::vector<OptionDeclaration> all;
        // Walks a braced list of function pointers, which works because the group functions share
        // one signature. The order of this list, and of the entries inside each group, is the
        // order of the table and so of the docs. A new group has no effect until it is named here.
        for (std::vector<OptionDeclaration> (*group)() :
             {commonOptions, routeOptions, scoreOptions, calibrationOptions, injectOptions,
              attackShapeOptions, synthAndSweepOptions, reportOptions}) {
            // Held in a local variable because the insertion needs begin and end of the same
            // vector; calling group() once for each would give iterators into two different
            // vectors, which is undefined behaviour.
            std::vector<OptionDeclaration> declared = group();
            // Appends without looking for duplicates. Two entries with the same name and
            // overlapping commands would both stay in the table, so keeping the masks apart is up
            // to whoever adds a declaration.
            all.insert(all.end(), declared.begin(), declared.end());
        }
        return all;
    }();
    return table;
}

// The titled groups of options on a command's help page, in page order, which differs from the
// table's: here target-count follows segment-size, there it follows target-band. The command must
// be one single flag; a combination such as kDetect | kSweep, or 0, matches no key and gives the
// empty list.
const std::vector<HelpSection>& helpSections(unsigned command) {
    // Options are tied to the table by name only, and nothing here checks the names. For each name
    // under a command, the table needs an entry for that command with a help() block for it;
    // conversely, a new option must be added here to be placed in a section. The lists of probe
    // options for detect and calibrate are written out twice and have to be kept in step. Like the
    // table, the map is built once, on the first call.
    static const std::map<unsigned, std::vector<HelpSection>> sections = {
        {kDetect,
         {{"options:",
           18,
           {"detector", "tau", "labels", "params", "exact", "fast", "threads", "contamination",
            "top", "k", "out", "layout", "verbose", "quiet", "score"}},
          {"calibration (probes: known attack profiles injected into the ratings):",
           24,
           {"models", "intent", "probe-size", "filler", "seeds", "sample-users",
            "calibration-iterations", "max-jobs", "base-seed", "jobs", "chart-format"}},
          {"probe targets (as vek inject; drawn anew for each job):",
           24,
           {"target", "target-band", "popular", "segment", "segment-size", "target-count",
            "filler-pool", "profile-size", "filler-noise", "target-shift"}}}},
        {kCalibrate,
         {{"options:", 24, {"params", "exact", "fast", "threads", "out", "layout", "quiet"}},
          {"", 18, {"score"}},
          {"calibration (probes: known attack profiles injected into the ratings):",
           24,
           {"models", "intent", "probe-size", "filler", "seeds", "sample-users",
            "calibration-iterations", "max-jobs", "base-seed", "jobs", "chart-format"}},
          {"probe targets (as vek inject; drawn anew for each job):",
           24,
           {"target", "target-band", "popular", "segment", "segment-size", "target-count",
            "filler-pool", "profile-size", "filler-noise", "target-shift"}}}},
        {kSynth,
         {{"options:",
           17,
           {"users", "items", "density", "rank", "seed", "realistic", "ratings", "half-stars",
            "layout", "out", "quiet"}}}},
        {kInject,
         {{"options:",
           24,
           {"model", "intent", "attack-size", "filler", "target", "target-band", "popular",
            "segment", "segment-size", "target-count", "filler-pool", "profile-size",
            "filler-noise", "target-shift", "seed", "out", "labels-out", "layout", "quiet"}}}},
        {kSweep,
         {{"grid:",
           24,
           {"models", "intents", "attack-sizes", "fillers", "seeds", "taus", "params"}},
          {"attack (as vek inject; a drawn target is drawn anew for each job):",
           24,
           {"target", "target-band", "popular", "segment", "segment-size", "target-count",
            "filler-pool", "profile-size", "filler-noise", "target-shift", "base-seed"}},
          {"detection:", 24, {"detectors", "k", "exact", "fast", "threads"}},
          {"running:", 24, {"out", "jobs", "shard", "layout", "quiet"}}}},
        {kReport,
         {{"options:",
           20,
           {"format", "chart", "svg", "chart-format", "metric", "pool", "size", "tau", "filler",
            "attack-size", "series"}}}}};
    // Static because a reference to it is returned: an ordinary local would be destroyed on return
    // and leave the caller with a dangling reference.
    static const std::vector<HelpSection> none;
    // Uses find() since the map is const and its operator[] would add an entry for an unknown
    // command, which a const map does not allow.
    const auto found = sections.find(command);
    // Both branches are const lvalues of the same type, so the conditional yields a reference to
    // one of the two statics and copies nothing. Replacing none by a temporary vector would make
    // the result a temporary too, and the returned reference would outlive it.
    return found == sections.end() ? none : found->second;
}

}  // namespace vek
