// A module file loaded from disk (dlopen, or LoadLibrary on Windows), or the
// module's exports linked into the running program. The file is named in
// UTF-8 on every platform, and its headers are checked
// (host/module_file_check.h) before the system loader sees it. Loading and
// unloading run module code (static constructors and destructors, DllMain):
// the floating-point environment either leaves changed is put back and told.
#ifndef HOST_MODULE_LIBRARY_H
#define HOST_MODULE_LIBRARY_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "se_sdk2/se_abi.h"

namespace standin {

// The two exports the host calls, by the C names a module file exports them
// as: kEntryPoints[kGetModuleProperties] is "getModuleProperties".
enum EntryPoint { kGetModuleProperties, kMakeModule };
inline constexpr const char* kEntryPoints[] = {"getModuleProperties", "makeModule"};

struct ModuleApi {
    SEGetModulePropertiesFn getModuleProperties = nullptr;
    SEMakeModuleFn makeModule = nullptr;
};

// Reads a module file whole, as Load does before the loader sees it (a name
// in UTF-8, at most 1 GiB, not a directory); false with the reason in `why`.
bool ReadModuleFileBytes(const std::string& path, std::vector<uint8_t>* bytes, std::string* why);

class ModuleLibrary {
public:
    enum class Error { None, CannotLoad, BadFile, MissingExport };

    // Loads the file and resolves both exports. On failure answers null and
    // fills `error` and `message` (naming the file and what is wrong).
    static std::unique_ptr<ModuleLibrary> Load(const std::string& path, Error* error, std::string* message);

    ~ModuleLibrary();  // unloads the file (Unload)

    // Unloads the file now; what the unload left changed in the
    // floating-point environment (host/fp_env.h), empty when nothing. On
    // win32 a fault during the unload ends the process with its exception
    // code, even where the loader would swallow it (Wine).
    std::string Unload();
    // What loading the file left changed in the floating-point environment.
    const std::string& fp_change_at_load() const { return fp_change_at_load_; }
    ModuleLibrary(const ModuleLibrary&) = delete;
    ModuleLibrary& operator=(const ModuleLibrary&) = delete;

    // Leaves the file loaded for the rest of the process: for a module in a
    // state where its unload code must not run.
    void Abandon();

    const ModuleApi& api() const { return api_; }
    // The system's handle of the loaded file (dlopen's, or the HMODULE).
    void* native_handle() const { return handle_; }
    const std::string& path() const { return path_; }

private:
    ModuleLibrary() = default;
    void* handle_ = nullptr;
    ModuleApi api_;
    std::string path_;
    std::string fp_change_at_load_;
};

}  // namespace standin

#endif  // HOST_MODULE_LIBRARY_H
