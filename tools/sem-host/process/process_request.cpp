/*
 * Turns the command line of the process command into a filled ProcessCommandRequest, refusing bad
 * combinations with a UsageError before anything is played. The order of steps matters: the input
 * is opened first, its rate or --rate settles the sample rate, the rate and duration settle the
 * sample count, and only then can the reference length and the timed settings be checked against
 * them. The small helpers above the main function keep the option names and ranges in the error
 * texts uniform.
 */
#include "tools/sem-host/process/process_request.h"

#include <cmath>

#include "tools/sem-host/process_command.h"
#include "tools/sem-host/sandboxed.h"
#include "tools/toolkit/failure.h"
#include "tools/toolkit/number_text.h"
#include "tools/toolkit/output.h"

namespace toolkit {

namespace {

// "process: --NAME".
std::string OptionName(const char* name) { return std::string(kProcessCommandPrefix) + "--" + name; }

// --rate and --block: whole numbers from `low` to `high` of `unit`.
int WholeOption(const char* name, const std::string& text, int low, int high, const char* unit) {
    // The bounds pass through uint64_t, so `low` must not be negative; `high` is an int, so a
    // value within the range fits the cast back.
    return static_cast<int>(WholeNumberOption(
        OptionName(name), text, static_cast<uint64_t>(low), static_cast<uint64_t>(high),
        std::string("takes ") + unit + " from " + std::to_string(low) + " to " + std::to_string(high)));
}

// "-" for --in or --out: not the standard streams (a WAV file's header is
// written last, which a pipe cannot take back), nor a file of that name.
void RefuseStandardStream(const char* name, const std::optional<std::string>& path, const char* stream) {
    // Only the exact text "-" is refused; "./-" passes and names a real file.
    if (path && *path == "-")
        throw UsageError(OptionName(name) + " '-': the " + stream +
                         " is not taken for audio; give a file name (./- for a file named '-')");
}

// Zero itself is refused, while kMaxSeconds is named as still allowed.
double SecondsOption(const std::string& text) {
    return RealNumberOption(OptionName("seconds"), text, 0, LowBound::Refused, kMaxSeconds,
                            "takes a duration above 0 up to " + std::to_string(static_cast<int>(kMaxSeconds)) +
                                " seconds");
}

}  // namespace

// Returns false when the parse ends in the help text; the request is then left untouched and
// nothing should be run. A true return means that every field taken from the options is set.
bool ReadProcessCommandRequest(const std::vector<std::string>& args, ProcessCommandRequest* request) {
    ProcessCommandArguments a;
    // The declared options write into `a` through this pointer, so `a` must live until the parse
    // is done.
    CommandLine line = DeclareProcessCommand(&a);
    if (!line.Parse(args)) {
        WriteStdout(line.Help());
        return false;
    }
    ProcessCommandRequest& r = *request;
    if (a.files.size() != 1)
        throw UsageError(std::string(kProcessCommandPrefix) +
                         (a.files.empty() ? "FILE is missing (try 'sem-host process --help')"
                                          : "one FILE only, not also " + Quoted(a.files[1])));
    r.file = a.files[0];
    // Timed settings are left for later, since reading them needs the rate and the sample count,
    // neither known yet.
    for (const std::string& set : a.sets)
        if (!IsTimedSet(set)) r.sets.push_back(ParsePinAssignment("process", set));
    r.in = a.in;
    r.out = a.out;
    r.json = a.json;
    r.block = a.block ? WholeOption("block", *a.block, kMinBlock, kMaxBlock, "samples") : kDefaultBlock;
    RefuseStandardStream("in", a.in, "standard input");
    RefuseStandardStream("out", a.out, "standard output");
    if (a.in) r.reader = AudioReader::Open(*a.in);
    FileIdentity out_file;
    // Compares file identities rather than path texts, so two spellings of one file can be caught.
    // Where IdentityOf gives no identity for the output path, there is nothing to compare and the
    // run goes on.
    if (r.reader && a.out && IdentityOf(*a.out, &out_file) && out_file == r.reader->identity())
        throw UsageError(OptionName("in") + " " + Quoted(*a.in) + " and --out " + Quoted(*a.out) +
                         " are the same file: writing the output would destroy the input");
    // Matters only when the file's own rate would be used; with --rate the file's rate is not
    // looked at.
    if (r.reader && (r.reader->rate() < kMinRate || r.reader->rate() > kMaxRate) && !a.rate)
        throw UsageError(kProcessCommandPrefix + Quoted(*a.in) + " has the rate " + std::to_string(r.reader->rate()) +
                         " Hz, outside " + std::to_string(kMinRate) + " to " + std::to_string(kMaxRate) +
                         "; give --rate");
    r.rate = a.rate ? WholeOption("rate", *a.rate, kMinRate, kMaxRate, "Hz")
                    : r.reader ? r.reader->rate() : kDefaultRate;
    if (r.reader) {
        // A frame count of zero or below becomes 0 samples, which keeps a negative value from
        // turning into a huge unsigned one.
        r.total_samples = r.reader->frames() > 0 ? static_cast<uint64_t>(r.reader->frames()) : 0;
    } else {
        r.generator.reset(new SignalGenerator(OptionName("signal"), a.signal ? *a.signal : "sine:440", r.rate));
        const double seconds = a.seconds ? SecondsOption(*a.seconds) : 1.0;
        // Rounded to the nearest sample: 0.5 seconds at 44100 Hz gives 22050.
        r.total_samples = static_cast<uint64_t>(std::llround(seconds * r.rate));
        // A very short duration still plays something: 0.00001 seconds at 44100 Hz is 0.441
        // samples, which rounds to 0 and is raised to 1.
        if (r.total_samples == 0) r.total_samples = 1;
    }
    if (a.tolerance && !a.reference)
        throw UsageError(OptionName("tolerance") + " is the tolerance of --reference: give --reference REF.wav too");
    if (a.reference) {
        RefuseStandardStream("reference", a.reference, "standard input");
        r.reference_path = a.reference;
        r.reference = AudioReader::Open(*a.reference, "--reference");
        FileIdentity reference_file;
        // The output's identity is asked for again because the earlier test skips it when the
        // input is a generated signal.
        if (a.out && IdentityOf(*a.out, &out_file) && IdentityOf(*a.reference, &reference_file) &&
            out_file == reference_file)
            throw UsageError(OptionName("reference") + " " + Quoted(*a.reference) + " and --out " + Quoted(*a.out) +
                             " are the same file: writing the output would destroy the reference");
        const int64_t frames = r.reference->frames();
        // The sign is tested before the cast, as a negative count would otherwise compare as a
        // very large number.
        if (frames < 0 || static_cast<uint64_t>(frames) != r.total_samples)
            throw UsageError(OptionName("reference") + " " + Quoted(*a.reference) + " has " + std::to_string(frames) +
                             " frames, the output " + std::to_string(r.total_samples) + " samples (the input's " +
                             "length): a reference is as long as the output");
        // Zero is accepted here, unlike for --seconds, and asks for equal values. Without the
        // option the request keeps its default tolerance.
        if (a.tolerance)
            r.tolerance = RealNumberOption(OptionName("tolerance"), *a.tolerance, 0, LowBound::Taken, kMaxTolerance,
                                           "takes an absolute difference from 0 to " +
                                               std::to_string(static_cast<int>(kMaxTolerance)));
    }
    r.check = a.check;
    // The automation file's events replace the list, so they must be read before the timed --set
    // values are appended. Those follow in command-line order.
    if (a.automation) r.timed = ReadAutomationFile(*a.automation, r.rate, r.total_samples);
    for (const std::string& set : a.sets)
        if (IsTimedSet(set)) r.timed.push_back(ReadTimedSet(set, r.rate, r.total_samples));
    r.timeout_seconds = a.module.TimeoutSeconds();
    r.addresses = a.module.AddressForm();
    r.trace = a.module.trace;
    r.sandboxing = a.sandboxing;
    // Assigns the whole path set from the module file and its options, so the audio files can be
    // added only afterwards.
    r.paths = ModuleCommandPaths(r.file, a.module);
    if (a.in) r.paths.inputs.push_back(*a.in);
    if (a.out) r.paths.outputs.push_back(*a.out);
    return true;
}

}  // namespace toolkit
