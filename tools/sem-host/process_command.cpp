// The process command: its declaration here, its steps in process/ (parse,
// the signal generator, the block loop, the summary).
#include "tools/sem-host/process_command.h"

#include <memory>

#include "tools/sem-host/process/block_loop.h"
#include "tools/sem-host/process/process_request.h"
#include "tools/sem-host/process/process_summary.h"
#include "tools/sem-host/sandboxed.h"
#include "tools/toolkit/failure.h"
#include "tools/toolkit/module_session.h"
#include "tools/toolkit/output.h"
#include "tools/toolkit/trace.h"

namespace toolkit {

// Binds each option to a field of `arguments`, which parsing fills later, so the struct must
// outlive the use of the returned CommandLine. Numbers such as the rate and the block size stay
// text here, and an option that was not given stays an empty optional, so the parse step can tell
// a default from a value given. The ranges below are only stated in the help; declaring an option
// does not check them.
CommandLine DeclareProcessCommand(ProcessCommandArguments* arguments) {
    // Built from the constants so that the help follows a changed limit: "1 to 768000" here and "1
    // to 65536" for the block.
    const std::string rates = std::to_string(kMinRate) + " to " + std::to_string(kMaxRate);
    const std::string blocks = std::to_string(kMinBlock) + " to " + std::to_string(kMaxBlock);
    // The long text describes what the parse step, the block loop and the output checks do, so a
    // change of behaviour there has to be carried over here by hand. The exit codes are appended
    // from the shared help.
    CommandLine line(
        "process", {kProcessSynopsis},
        "Plays a signal through the module's audio pins (DT_FSAMPLE) as a host does: creates both halves, "
        "announces the sample rate and the block size to the DSP half and opens it, then calls its process entry "
        "block by block, each call with the buffer offset and sample count of its part: a block is split at the "
        "time stamp of every event due in it, which is delivered with the sample clock at its stamp. The last "
        "block may be shorter. Audio is read and written in chunks of 65,536 frames, whatever the block size: "
        "memory does not grow with the length of the signal.\n"
        "\n"
        "The input is a WAV file (--in; its channels go in order to the audio inputs, a missing one is silence, "
        "one more is left out) or a generated signal, the same on every audio input (--signal; sine:FREQ at half "
        "of full scale, white noise at half of full scale, an impulse of 1 at the first sample, or silence; "
        "sine:440 for 1 s by default). --out writes one channel per audio output, 32-bit float, at the rate. "
        "IN.wav must be a regular file; OUT.wav may also be the null device; neither may be '-' (the "
        "standard streams are not taken) or name the other's file.\n"
        "\n"
        "--set PIN=VALUE gives a non-audio DSP pin its value before the open: the host writes it into the pin's "
        "variable (the description's) and delivers EV_PIN_STATUS with status 1 for the pin at sample clock 0. PIN "
        "and VALUE are read as by run. --set PIN@TIME=VALUE and the rows of --automation FILE give a value at a "
        "time, delivered as a host delivers a change while it plays: at that sample the host writes the variable "
        "and delivers EV_PIN_STATUS with status 1 stamped there, so the block is split at it. TIME is samples "
        "(24000) or seconds with 's' (0.5s), to the nearest sample; it must lie before the input's end. FILE is "
        "CSV with the header line 'time,pin,value' and one row per value. Values go in order of time; of two for "
        "one pin at one time the later wins (the file's rows come before the timed --set values). In a PIN with "
        "'@' the text after the last '@' is TIME: a pin whose name holds '@' is given by its index.\n"
        "\n"
        "Prints, per audio output: peak and RMS of the finite samples, and how many samples were NaN, infinite, "
        "subnormal, or left unwritten by the module (each output buffer is filled with a NaN marker before each "
        "block). An input buffer the module changed is counted too.\n"
        "\n"
        "--reference REF.wav compares the output sample by sample with a reference file (one channel per audio "
        "output, as --out writes them, as many frames as the input has samples; else an error naming both): two "
        "samples agree when they differ by at most --tolerance (absolute, default 0: the same value) or are both "
        "NaN. Exit code 1 when any sample differs, with the first differing sample, its channel and the largest "
        "difference. --check makes exit code 1 of output samples left unwritten, input buffers the module changed "
        "and output samples that are not finite, with their counts.\n",
        "What the module prints goes to stderr. A crash or hang in a call names the call\n"
        "and the block; the output file then holds the whole blocks written before, as\n"
        "it does after SIGTERM, SIGINT, SIGHUP or Ctrl-C (tools/README.md, section\n"
        "'sem-host process').\n" +
            ExitCodesHelp(ExitCodesOf::Process));
    // Gathered in a vector, so whether exactly one FILE was given can be judged only after
    // parsing.
    line.Positionals("FILE", &arguments->files);
    line.Value("in", "IN.wav", &arguments->in, "the input signal from a WAV file");
    line.Value("signal", "SIGNAL", &arguments->signal, "the input signal generated: sine:FREQ, noise, impulse, silence");
    // The default of 1 is spelled out here and again in the long text, while those of the rate and
    // the block come from constants.
    line.Value("seconds", "S", &arguments->seconds, "how long the generated signal is (default 1)");
    line.Value("out", "OUT.wav", &arguments->out, "write the audio outputs to a WAV file, 32-bit float");
    // This default depends on the input, so it cannot be settled until the input file, if there is
    // one, has been opened.
    line.Value("rate", "HZ", &arguments->rate,
               "the sample rate, " + rates + " (default: the input file's, else " + std::to_string(kDefaultRate) + ")");
    line.Value("block", "N", &arguments->block,
               "the block size announced and used, " + blocks + " (default " + std::to_string(kDefaultBlock) + ")");
    // Values with and without a time share this one list as given, such as "Gain=0.5" and
    // "Gain@24000=0.5"; they are separated when the request is read.
    line.Values("set", "PIN[@TIME]=VALUE", &arguments->sets,
                "set a non-audio DSP input pin, before the open or at TIME (repeatable)");
    line.Value("automation", "FILE", &arguments->automation,
               "values at their times from a CSV file: the header 'time,pin,value', then one row per value");
    line.Value("reference", "REF.wav", &arguments->reference,
               "compare the output with a reference file sample by sample: exit code 1 when they differ");
    // The cast makes the help say "1000": std::to_string of the double would give "1000.000000".
    line.Value("tolerance", "X", &arguments->tolerance,
               "the largest absolute difference of two samples that agree (default 0, up to " +
                   std::to_string(static_cast<int>(kMaxTolerance)) + ")");
    line.Flag("check", &arguments->check,
              "exit code 1 for unwritten output, an input the module changed or output that is not finite");
    line.Flag("json", &arguments->json, "the summary as one JSON object (layout in tools/README.md)");
    DeclareModuleOptions(line, &arguments->module);
    sandbox::DeclareOptions(line, &arguments->sandboxing);
    // Both rules concern --in, because a file brings its own samples and its own length. Giving
    // neither --in nor --signal is allowed and leaves the default sine.
    line.Excludes("in", "signal", "--in and --signal are two inputs: give one");
    line.Excludes("in", "seconds", "--seconds is the length of a generated signal; --in has its own");
    return line;
}

// Runs the steps in a fixed order: read the request, set up the trace and the sandbox, create the
// module, play the blocks, report, and last judge the output. Options and input files are checked
// first, so a usage error ends the command before any module code runs.
int RunProcessCommand(const std::vector<std::string>& args) {
    ProcessCommandRequest request;
    // False means that help was asked for and is already written, which counts as success.
    if (!ReadProcessCommandRequest(args, &request)) return kExitOk;
    std::unique_ptr<TraceSink> trace;
    // A code answered here ends the command at once, with no session created in this process. The
    // call comes before the session because it also fills `trace`, which the session's callback
    // uses.
    if (const auto code = StartModuleCommand("process", args, request.sandboxing, request.paths, request.trace,
                                             request.addresses, request.timeout_seconds, &trace))
        return *code;
    // `trace` keeps ownership and the callback gets a plain pointer, null when there is no trace.
    // As `trace` is declared before the session, it is destroyed after it, so the pointer stays
    // valid for the session's whole life.
    TraceSink* sink = trace.get();
    ModuleSession session(request.file, [sink](const standin::Call& call) {
        if (sink) sink->Write(call);
    });
    session.Create();
    // The host records only for a trace, and this is settled before the blocks run because the
    // calls grow with the signal: one second at 44100 Hz in blocks of 512 is already 87 blocks, 86
    // whole ones and a last one of 68 samples.
    session.host().set_recording(sink != nullptr);
    const BlockLoopResult result = RunBlocks(session, request);
    // Comes before the summary, so that if this check throws, nothing has been written to stdout.
    if (trace) trace->CheckWritten();
    WriteStdout(request.json ? SummaryJson(session.path(), request, result)
                             : SummaryText(session.path(), request, result));
    // Judged after the summary is written, so a run that fails --reference or --check still leaves
    // its full report on stdout. An empty verdict means there is nothing to fail on; otherwise its
    // text becomes the message of the failure and the exit code is kExitRuleFailures.
    const std::string verdict = OutputVerdict(request, result);
    if (!verdict.empty()) throw Failure(kExitRuleFailures, verdict);
    return kExitOk;
}

}  // namespace toolkit
