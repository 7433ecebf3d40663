// The batch form of every command that reads a picture: the inputs are
// expanded (folders to their pictures, quoted globs to their matches), each
// is given an output name in --output-dir, and everything that can be
// refused without reading a picture is refused before the first one is
// read. Then a pool of workers runs each file as the one-file form runs it.
#include "batch.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#if !defined(_WIN32)
#  include <glob.h>
#  include <unistd.h>
#  define QX_ISATTY isatty
#  define QX_FILENO fileno
#else
#  include <io.h>
#  define QX_ISATTY _isatty
#  define QX_FILENO _fileno
#endif

#include "qx/core.h"

namespace qx::cli {
namespace {

namespace fs = std::filesystem;

// The option of a command that writes the files it finds in a picture.
constexpr const char* kFilesFolder = "output-folder";
// What the progress callback answers once the batch is interrupted: the
// effect stops and returns it, and its file is counted as not done.
constexpr int32_t kInterrupted = -1000;
// Failures named in the summary; the rest are counted.
constexpr size_t kNamedFailures = 10;

// The signal that interrupted the batch, 0 until one does.
std::atomic<int> g_interrupted{0};
static_assert(std::atomic<int>::is_always_lock_free, "set in a signal handler");

extern "C" void on_interrupt(int signal) {
    g_interrupted.store(signal);
    // A second one ends the process at once.
    std::signal(signal, SIG_DFL);
}

// The batch's handlers of SIGINT and SIGTERM while it runs. A signal the
// process was started ignoring (SIGINT in a background job) stays ignored.
class InterruptHandlers {
public:
    InterruptHandlers() {
        g_interrupted.store(0);
        for (size_t i = 0; i < 2; ++i) {
            previous_[i] = std::signal(kSignals[i], on_interrupt);
            if (previous_[i] == SIG_IGN) std::signal(kSignals[i], SIG_IGN);
        }
    }
    ~InterruptHandlers() {
        for (size_t i = 0; i < 2; ++i) std::signal(kSignals[i], previous_[i] == SIG_ERR ? SIG_DFL : previous_[i]);
    }
    InterruptHandlers(const InterruptHandlers&) = delete;
    InterruptHandlers& operator=(const InterruptHandlers&) = delete;

private:
    static constexpr int kSignals[2] = {SIGINT, SIGTERM};
    void (*previous_[2])(int) = {SIG_DFL, SIG_DFL};
};

std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

bool is_picture_name(const std::string& name) { return !picture_format(name).empty(); }

// The pictures of a folder, not of its subfolders, in byte-wise order of
// their names. Hidden files are left out: among them are other programs'
// sidecar files that only look like pictures ("._a.jpg").
void add_folder(const std::string& folder, std::vector<std::string>* files) {
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.empty() || name[0] == '.' || !is_picture_name(name)) continue;
        std::error_code kind;
        if (!fs::is_regular_file(it->path(), kind)) continue;
        names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    for (const std::string& n : names) files->push_back((fs::path(folder) / n).string());
}

bool is_folder(const std::string& path) {
    std::error_code ec;
    return fs::is_directory(path, ec);
}

// A name that is not there and holds a wildcard is a glob the shell did not
// expand (it was quoted): its matches, in the order glob(3) sorts them. A
// glob that matches nothing is kept as a name, which then fails as a file
// that is not there, as the shell passes it on.
std::vector<std::string> expand_glob(const std::string& pattern) {
    std::vector<std::string> matches;
#if !defined(_WIN32)
    std::error_code ec;
    if (pattern.find_first_of("*?[") != std::string::npos && !fs::exists(fs::symlink_status(pattern, ec))) {
        glob_t found{};
        if (::glob(pattern.c_str(), 0, nullptr, &found) == 0)
            for (size_t i = 0; i < found.gl_pathc; ++i) matches.emplace_back(found.gl_pathv[i]);
        ::globfree(&found);
    }
#endif
    if (matches.empty()) matches.push_back(pattern);
    return matches;
}

// Every input file, in the order given.
std::vector<std::string> expand_inputs(const std::vector<std::string>& arguments) {
    std::vector<std::string> files;
    for (const std::string& argument : arguments)
        for (const std::string& name : expand_glob(argument)) {
            if (is_folder(name))
                add_folder(name, &files);
            else
                files.push_back(name);
        }
    return files;
}

// One line for the summary; its reason is the failure in a few words.
struct Outcome {
    enum Kind { NotDone, Written, Failed } kind = NotDone;
    std::string reason;
};

// The one progress bar of the batch (on a terminal) and the lines of each
// file, kept together when several files finish at once.
class Display {
public:
    Display(size_t files, size_t workers, bool bar) : files_(files), bar_(bar), percent_(workers) {
        for (auto& p : percent_) p.store(0);
    }

    // From worker w's progress callback.
    void progress(size_t w, int32_t percent) {
        percent = std::clamp<int32_t>(percent, 0, 100);
        if (!bar_ || percent_[w].exchange(percent) == percent) return;
        const std::lock_guard<std::mutex> hold(mutex_);
        draw();
    }

    // The file of worker w has ended; its lines are printed.
    void finished(size_t w, const std::vector<std::string>& lines, bool failed) {
        const std::lock_guard<std::mutex> hold(mutex_);
        percent_[w].store(0);
        ++done_;
        if (failed) ++failed_;
        if (!lines.empty()) {
            erase();
            for (const std::string& l : lines) std::fprintf(stderr, "%s\n", l.c_str());
        }
        if (bar_) draw();
    }

    // Holds the bar still while a prompt waits for the user.
    std::unique_lock<std::mutex> hold() {
        std::unique_lock<std::mutex> lock(mutex_);
        erase();
        return lock;
    }

    void close() {
        const std::lock_guard<std::mutex> hold(mutex_);
        erase();
    }

private:
    void erase() {
        if (!visible_) return;
        std::fputs("\r\033[K", stderr);
        std::fflush(stderr);
        visible_ = false;
        drawn_ = -1;
    }

    void draw() {
        int64_t sum = static_cast<int64_t>(done_) * 100;
        for (const auto& p : percent_) sum += p.load();
        const auto percent = static_cast<int32_t>(sum / static_cast<int64_t>(std::max<size_t>(files_, 1)));
        if (visible_ && percent == drawn_ && done_ == drawn_done_) return;
        constexpr int width = 40;
        const int full = percent * width / 100;
        std::string line = "\r[";
        line.append(static_cast<size_t>(full), '#');
        line.append(static_cast<size_t>(width - full), '.');
        line += "] " + std::to_string(percent) + "%  " + std::to_string(done_) + " of " + std::to_string(files_);
        if (failed_ > 0) line += ", " + std::to_string(failed_) + " failed";
        std::fprintf(stderr, "%s\033[K", line.c_str());
        std::fflush(stderr);
        visible_ = true;
        drawn_ = percent;
        drawn_done_ = done_;
    }

    const size_t files_;
    const bool bar_;
    std::mutex mutex_;
    std::vector<std::atomic<int32_t>> percent_;
    size_t done_ = 0, failed_ = 0, drawn_done_ = 0;
    int32_t drawn_ = -1;
    bool visible_ = false;
};

// The progress callback of one worker.
struct WorkerProgress {
    Display* display;
    size_t worker;

    static int32_t QX_CALLBACK callback(int32_t percent, void* self) {
        auto* p = static_cast<WorkerProgress*>(self);
        if (g_interrupted.load() != 0) return kInterrupted;
        p->display->progress(p->worker, percent);
        return 1;
    }
};

// A secret asked for once, with the bar held still, and given to every file.
class SharedSecret {
public:
    SharedSecret(std::function<std::string(const std::string&)> ask, Display* display)
        : ask_(std::move(ask)), display_(display) {}
    ~SharedSecret() {
        volatile char* p = answer_.data();
        for (size_t i = 0; i < answer_.size(); ++i) p[i] = 0;
    }
    SharedSecret(const SharedSecret&) = delete;
    SharedSecret& operator=(const SharedSecret&) = delete;

    std::string operator()(const std::string& prompt) {
        const std::lock_guard<std::mutex> once(mutex_);
        if (!asked_) {
            const auto still = display_->hold();
            answer_ = ask_(prompt);
            asked_ = true;
        }
        return answer_;
    }

private:
    std::function<std::string(const std::string&)> ask_;
    Display* display_;
    std::mutex mutex_;
    bool asked_ = false;
    std::string answer_;
};

int64_t parse_jobs(const std::string& text) {
    if (text.empty()) return default_jobs();
    int64_t n = 0;
    const char* end = text.data() + text.size();
    const auto [p, ec] = std::from_chars(text.data(), end, n);
    if (ec != std::errc() || p != end) throw UsageError("--jobs '" + text + "' is not a whole number");
    if (n < 1 || n > kMostJobs) throw UsageError("--jobs " + text + " is outside 1.." + std::to_string(kMostJobs));
    return n;
}

std::string summary(const std::string& command, const std::vector<std::string>& inputs,
                    const std::vector<Outcome>& outcomes, const std::string& folder, bool interrupted) {
    size_t written = 0, failed = 0;
    std::string named;
    for (size_t i = 0; i < outcomes.size(); ++i) {
        if (outcomes[i].kind == Outcome::Written) ++written;
        if (outcomes[i].kind != Outcome::Failed) continue;
        if (++failed <= kNamedFailures)
            named += (failed > 1 ? ", " : "") + inputs[i] + " (" + outcomes[i].reason + ")";
    }
    if (failed > kNamedFailures) named += " and " + std::to_string(failed - kNamedFailures) + " more";
    const std::string total = std::to_string(outcomes.size());
    std::string line = "qxfx: " + command + ": ";
    if (interrupted) {
        line += "interrupted: " + std::to_string(written) + " of " + total + " written to " + folder;
        if (failed > 0) line += ", " + std::to_string(failed) + " failed: " + named;
        return line;
    }
    if (failed == 0) return line + total + " of " + total + " written to " + folder;
    return line + std::to_string(failed) + " of " + total + " failed: " + named;
}

}  // namespace

void BatchOptions::add_to(CLI::App& app, const Command& command) {
    const char* group = "Many pictures";
    output_dir_ = app.add_option("--output-dir", output_dir,
                                 "write each result into DIR (made when missing) under its input's name; every file "
                                 "named is then an input: pictures, folders (their pictures, not their subfolders') "
                                 "and quoted globs")
                      ->type_name("DIR")
                      ->group(group);
    jobs_ = app.add_option("--jobs", jobs,
                           "pictures worked on at once (1.." + std::to_string(kMostJobs) +
                               ", default one per core the process may run on); with N at once each effect uses 1/N of the library's "
                               "threads (QX_THREADS, else one per core), at least one")
                ->type_name("INT")
                ->group(group);
    if (command.output == Output::Picture)
        format_ = app.add_option("--format", format, "the outputs' format (png|jpg|jpeg, default each input's own)")
                      ->type_name("NAME")
                      ->group(group);
}

bool BatchOptions::given() const { return output_dir_ != nullptr && output_dir_->count() > 0; }

void BatchOptions::refuse_without_output_dir() const {
    for (const CLI::Option* o : {jobs_, format_})
        if (o != nullptr && o->count() > 0)
            throw UsageError(o->get_name() + " goes with --output-dir DIR (several inputs)");
}

std::string batch_refusal(const std::string& argument) {
    for (const char* option : {"--output-dir", "--jobs", "--format"})
        if (argument == option || argument.rfind(std::string(option) + "=", 0) == 0)
            return std::string(option) + ": this command reads no picture, so there is nothing to run over several files";
    return {};
}

int run_batch(const Job& base, const BatchOptions& options) {
    const Command& cmd = base.entry->command;
    std::vector<Job> jobs;
    size_t workers = 1;
    try {
        const int64_t wanted = parse_jobs(options.jobs);
        if (!options.format.empty() && options.format != "png" && options.format != "jpg" && options.format != "jpeg")
            throw UsageError("--format " + options.format + ": give png, jpg or jpeg");
        if (options.output_dir.empty()) throw UsageError("--output-dir is empty");
        std::error_code ec;
        if (fs::exists(options.output_dir, ec) && !is_folder(options.output_dir))
            throw UsageError("--output-dir " + options.output_dir + " is not a folder");

        const std::vector<std::string> inputs = expand_inputs(options.inputs);
        if (inputs.empty()) throw UsageError("no picture to work on: the folders named hold no .png, .jpg or .jpeg file");
        // Output names, and no two the same: names that differ only in case
        // count as the same, as one folder cannot hold them apart on every
        // file system.
        std::map<std::string, size_t> taken;
        for (const std::string& in : inputs) {
            Job job = base;
            job.input = in;
            const fs::path name = fs::path(in).filename();
            const std::string ext = cmd.output == Output::Json ? ".json"
                                    : options.format.empty() ? name.extension().string()
                                                             : "." + options.format;
            job.output = (fs::path(options.output_dir) / (name.stem().string() + ext)).string();
            job.options.output_name = cmd.output == Output::Picture ? job.output : std::string();
            job.quiet = true;
            std::u16string name16;
            if (!to_utf16(in, &name16)) throw UsageError("the name " + in + " is not UTF-8");
            try {
                check_output_name(job);
            } catch (const UsageError& e) {
                const std::string why = e.what();
                if (!job.quality_option.empty() && why.rfind(job.quality_option, 0) == 0)
                    throw UsageError(why + " (" + job.output + "; --format jpg writes JPEGs)");
                if (job.compression_given && why.rfind("--compression", 0) == 0)
                    throw UsageError(why + " (" + job.output + "; --format png writes PNGs)");
                throw UsageError(why + (options.format.empty() ? " (or give --format)" : ""));
            }
            const auto [at, fresh] = taken.emplace(lower(job.output), jobs.size());
            if (!fresh)
                throw UsageError(jobs[at->second].input + " and " + in + " would both be written to " + job.output);
            if (fs::equivalent(in, job.output, ec))
                throw UsageError(job.output + " is the input " + in + " itself: write into another --output-dir");
            jobs.push_back(std::move(job));
        }
        // The checks that depend on the output's name (a JPEG refused by
        // hide), for every file before the first is read.
        for (const Job& job : jobs)
            if (const Result r = check(cmd.name, job.values, job.options); !r.ok()) {
                if (r.usage) throw UsageError(r.message);
                std::fprintf(stderr, "qxfx: %s: %s (%d)\n", cmd.name.c_str(), one_line(r.message).c_str(), r.code);
                return kExitFailure;
            }
        workers = static_cast<size_t>(std::min<int64_t>(wanted, static_cast<int64_t>(jobs.size())));
    } catch (const UsageError& e) {
        return usage_failure(cmd.name, e.what());
    }

    std::error_code ec;
    if (!is_folder(options.output_dir) && !fs::create_directories(options.output_dir, ec)) {
        std::fprintf(stderr, "qxfx: cannot make the folder %s: %s (%d)\n", options.output_dir.c_str(),
                     ec.message().c_str(), FX_ERR_FILE_WRITE);
        return kExitFailure;
    }

    // Second pictures (a blend's source, a frame, a map) are read once and
    // each file works on its own copy.
    std::map<std::string, std::shared_ptr<Picture>> shared;
    for (const Param& p : cmd.params) {
        const auto given = base.values.find(p.name);
        if (p.type != ParamType::Picture || given == base.values.end()) continue;
        const auto* path = std::get_if<std::string>(&given->second.data());
        if (path == nullptr) continue;
        auto picture = std::make_shared<Picture>();
        std::string message;
        LoadInfo info;
        if (const int32_t r = load(*path, *picture, &message, &info); r != FX_SUCCESS) {
            std::fprintf(stderr, "qxfx: %s (%d)\n", message.c_str(), r);
            return kExitFailure;
        }
        if (info.dropped_alpha) std::fprintf(stderr, "qxfx: warning: %s: its alpha channel is dropped\n", path->c_str());
        shared[p.name] = std::move(picture);
    }

    Display display(jobs.size(), workers, !base.quiet && QX_ISATTY(QX_FILENO(stderr)));
    auto secret = std::make_shared<SharedSecret>(base.options.ask_secret, &display);
    for (Job& job : jobs)
        if (base.options.ask_secret) job.options.ask_secret = [secret](const std::string& prompt) { return (*secret)(prompt); };

    // A command that writes a file it finds in the picture (reveal) writes
    // each picture's file into a folder named after the picture inside the
    // folder given (or the current one): two pictures hiding files of the
    // same name would otherwise write one over the other. The folder is
    // made for the run and removed again when nothing was written into it.
    const bool folderPerPicture = std::any_of(cmd.params.begin(), cmd.params.end(), [](const Param& p) {
        return p.name == kFilesFolder;
    });
    std::string filesFolder = ".";
    if (const auto given = base.values.find(kFilesFolder); folderPerPicture && given != base.values.end())
        if (const auto* path = std::get_if<std::string>(&given->second.data())) filesFolder = *path;

    // The library's threads are shared out among the workers, so the
    // batch as a whole uses about as many as one call would.
    const int32_t setting = KrnGetThreadCount();
    const int32_t budget = KrnCallThreads();
    if (workers > 1) KrnSetThreadCount(std::max<int32_t>(1, budget / static_cast<int32_t>(workers)));

    std::vector<Outcome> outcomes(jobs.size());
    std::atomic<size_t> next{0};
    const InterruptHandlers handlers;
    const auto work = [&](size_t w) {
        WorkerProgress progress{&display, w};
        KrnProgressCallback previous = nullptr;
        void* previousData = nullptr;
        KrnSwapProgressCallback(&WorkerProgress::callback, &progress, &previous, &previousData);
        for (size_t i = next.fetch_add(1); i < jobs.size() && g_interrupted.load() == 0; i = next.fetch_add(1)) {
            Job& job = jobs[i];
            Outcome& outcome = outcomes[i];
            Report report(false);
            report.subject = job.input;
            bool failed = true;
            try {
                // Each file starts from the random state a new process has,
                // as if it were run alone.
                KrnSeedRand(1);
                std::vector<Picture> copies;
                copies.reserve(shared.size());
                for (const auto& [name, picture] : shared) {
                    copies.push_back(picture->copy());
                    job.values.insert_or_assign(name, Value(&copies.back()));
                }
                fs::path own;
                if (folderPerPicture) {
                    own = fs::path(filesFolder) / fs::path(job.output).stem();
                    std::error_code made;
                    fs::create_directories(own, made);
                    if (made) throw std::runtime_error("cannot make the folder " + own.string() + ": " + made.message());
                    job.values.insert_or_assign(std::string(kFilesFolder), Value(own.string()));
                }
                failed = run_job(job, report) != kExitOk;
                outcome.reason = report.reason;
                if (!own.empty()) {
                    std::error_code kept;
                    if (fs::is_empty(own, kept) && !kept) fs::remove(own, kept);
                }
            } catch (const std::bad_alloc&) {
                outcome.reason = describe_code(FX_ERR_NO_MEMORY);
            } catch (const std::exception& e) {
                outcome.reason = e.what();
            }
            if (failed && report.code == kInterrupted) {
                display.finished(w, {}, false);
                continue;  // not done: stopped by the interrupt
            }
            outcome.kind = failed ? Outcome::Failed : Outcome::Written;
            if (failed && report.lines().empty())
                report.line("qxfx: " + cmd.name + ": " + job.input + ": " + outcome.reason);
            display.finished(w, report.lines(), failed);
        }
        KrnSwapProgressCallback(previous, previousData, nullptr, nullptr);
    };
    {
        std::vector<std::thread> threads;
        try {
            for (size_t w = 1; w < workers; ++w) threads.emplace_back(work, w);
        } catch (const std::system_error&) {
            // Fewer workers than asked for share the files.
        }
        work(0);
        for (std::thread& t : threads) t.join();
    }
    display.close();
    KrnSetThreadCount(setting);

    const int signal = g_interrupted.load();
    const bool interrupted = signal != 0;
    bool anyFailed = false;
    for (const Outcome& o : outcomes) anyFailed |= o.kind == Outcome::Failed;
    if (interrupted || anyFailed || (!base.quiet && QX_ISATTY(QX_FILENO(stderr)))) {
        std::vector<std::string> names;
        for (const Job& j : jobs) names.push_back(j.input);
        std::fprintf(stderr, "%s\n", summary(cmd.name, names, outcomes, options.output_dir, interrupted).c_str());
    }
    if (interrupted) return 128 + signal;  // as the shell reports a process ended by it
    return anyFailed ? kExitFailure : kExitOk;
}

}  // namespace qx::cli
