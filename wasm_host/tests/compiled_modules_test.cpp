// The directory of compiled modules: what it keeps and for how long, what it refuses, that it
// is used through the descriptor that was checked, and that the tools are asked off the
// thread that loads modules.
#include <wasm_host/compiled_modules.h>
#include <wasm_host/contract_module.h>

#include <gtest/gtest.h>

#include "scratch_directory.h"
#include "wat.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace wasm_host {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::wat_to_wasm;

// The directory is made at the first call and shared by the tests of the process, so each test
// takes subfolder names of its own; with a shared name it would find the objects another test
// left.
const fs::path& scratch()
{
    static testing::ScratchDirectory directory("wasm_host_cache_tests");
    return directory.path;
}

std::string mirror_text() { return testing::read_text_file(MIRROR_WAT); }

// The smallest module a node accepts, with one unused global that makes each `number`
// another module to the host.
Bytes small_module(int number)
{
    // The number becomes the value of the global, so modules 1 and 2 differ in their bytes and get
    // objects of different names. The exported functions answer a constant 0, which is enough to
    // load and compile the module but not to call it.
    return wat_to_wasm(
        "(module\n"
        "  (import \"freenet_contract_io\" \"__frnt__fill_buffer\" (func (param i64 i64) (result i32)))\n"
        "  (memory (export \"memory\") 1)\n"
        "  (global i32 (i32.const " +
        std::to_string(number) +
        "))\n"
        "  (func (export \"validate_state\") (param i64 i64 i64) (result i64) (i64.const 0))\n"
        "  (func (export \"update_state\") (param i64 i64 i64) (result i64) (i64.const 0))\n"
        "  (func (export \"summarize_state\") (param i64 i64) (result i64) (i64.const 0))\n"
        "  (func (export \"get_state_delta\") (param i64 i64 i64) (result i64) (i64.const 0))\n"
        "  (func (export \"__frnt__initiate_buffer\") (param i32) (result i64) (i64.const 0)))");
}

// Gives bare file names, so that the sets of two folders, or of one folder before and after a
// rename, can be compared. The directory must exist: the iterator throws otherwise.
std::set<std::string> shared_objects_in(const fs::path& directory)
{
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(directory)) {
        if (entry.path().extension() == ".so") names.insert(entry.path().filename());
    }
    return names;
}

// The one object in `directory` that is not among `known`.
std::string new_object_in(const fs::path& directory, const std::set<std::string>& known)
{
    std::string found;
    for (const std::string& name : shared_objects_in(directory)) {
        // With several new objects the last in name order wins, and with none the result stays
        // empty, so callers take their snapshot of known names right before the one compile they
        // ask about.
        if (!known.count(name)) found = name;
    }
    return found;
}

void write_script(const fs::path& path, const std::string& text)
{
    // The temporary stream is destroyed at the end of this statement, so the text is written out
    // and the file closed before anything runs it.
    std::ofstream(path) << text;
    // A new file has no execute permission, and without it the search along PATH would not run the
    // script.
    fs::permissions(path, fs::perms::owner_all);
}

// Loads `module` with `compiled` and waits for its compiled form.
void compile_in(CompiledModules& compiled, const Bytes& module)
{
    // The loaded module is held until the wait is over, because the compile of a module let go is
    // stopped. A failed assertion here returns from this helper alone; the calling test goes on.
    auto loaded = ContractModule::load(module, {}, &compiled);
    ASSERT_TRUE(loaded) << loaded.error().chain_text();
    compiled.wait_until_idle();
    ASSERT_TRUE(loaded->runs_compiled()) << compiled.last_failure();
}

TEST(CompiledModules, KeepsCompiledModulesInItsDirectoryByHash)
{
    const fs::path directory = scratch() / "kept";
    const Bytes module = wat_to_wasm(mirror_text());
    {
        // The inner scope ends this instance before the directory is looked at, so the second one
        // below shares nothing with it but the files.
        CompiledModules compiled({.built_in = {}, .cache_dir = directory});
        compile_in(compiled, module);
    }
    // Only the shared object stays, named by the stamp of the tools and the hash of the
    // prepared module.
    std::vector<std::string> names;
    // Lists all entries, not just shared objects, so that a build folder left behind would fail
    // the count too.
    for (const auto& entry : fs::directory_iterator(directory)) names.push_back(entry.path().filename());
    ASSERT_EQ(names.size(), 1u);
    // The stamp takes indexes 0 to 63, the dash 64, the hash 65 to 128 and the extension 129 to
    // 131, which makes 132 characters.
    EXPECT_EQ(names[0].size(), 64u + 1u + 64u + 3u);
    EXPECT_EQ(names[0][64], '-');
    EXPECT_EQ(names[0].substr(129), ".so");
    struct stat made;
    ASSERT_EQ(stat((directory / names[0]).c_str(), &made), 0);

    // Another run finds it once the tools have answered, and compiles nothing anew.
    CompiledModules again({.built_in = {}, .cache_dir = directory});
    auto second = ContractModule::load(module, {}, &again);
    ASSERT_TRUE(second);
    // The stamp in the object's name comes from the tools' answers, so the object can be looked up
    // only after they have been asked, which happens after the load has returned.
    again.wait_until_idle();
    EXPECT_TRUE(second->runs_compiled()) << again.last_failure();
    struct stat found;
    ASSERT_EQ(stat((directory / names[0]).c_str(), &found), 0);
    // An object built aside and put under the same name would bring an inode number of its own, so
    // an equal number shows that the first run's file is still in use.
    EXPECT_EQ(found.st_ino, made.st_ino) << "the object was compiled anew";
    // The mirror answers summarize_state with the state it was given, so getting 1, 2, 3 back
    // shows that the code taken from the directory works.
    auto summary = second->summarize_state({}, Bytes{1, 2, 3});
    ASSERT_TRUE(summary) << summary.error().chain_text();
    EXPECT_EQ(std::get<Bytes>(*summary), (Bytes{1, 2, 3}));
}

TEST(CompiledModules, StaysInterpretedWithoutACompiler)
{
    // Copied into a string, because the setenv below may invalidate the pointer getenv returned.
    const std::string path = std::getenv("PATH");
    const fs::path empty = scratch() / "no-tools";
    fs::create_directories(empty);
    setenv("PATH", empty.c_str(), 1);
    CompiledModules compiled({.built_in = {}, .cache_dir = scratch() / "without-compiler"});
    auto module = ContractModule::load(wat_to_wasm(mirror_text()), {}, &compiled);
    // The tools are looked up on PATH in the background, so PATH may be put back only when that
    // work is over.
    compiled.wait_until_idle();
    // Put back before the first assertion that can leave the test, or a failure would leave the
    // later tests of this process without their tools.
    setenv("PATH", path.c_str(), 1);
    ASSERT_TRUE(module);
    EXPECT_FALSE(module->runs_compiled());
    EXPECT_NE(compiled.last_failure().find("starting wasm2c failed"), std::string::npos) << compiled.last_failure();
    auto summary = module->summarize_state({}, Bytes{4, 5});
    ASSERT_TRUE(summary) << summary.error().chain_text();
    EXPECT_EQ(std::get<Bytes>(*summary), (Bytes{4, 5}));
}

TEST(CompiledModules, RunsModulesInterpretedWhileTheToolsDoNotAnswer)
{
    // A wasm2c that takes 20 s to tell its version, and leaves a mark if it gets that far.
    const fs::path tools = scratch() / "silent-tools";
    fs::create_directories(tools);
    const fs::path answered = tools / "answered";
    // The script's folder comes first on PATH, so ${PATH#*:}, which cuts everything up to the
    // first colon, takes away just that folder. Without the cut, exec would find this script again
    // and never reach the installed wasm2c.
    write_script(tools / "wasm2c",
                 "#!/bin/sh\n"
                 "if [ \"$1\" = --version ]; then sleep 20; : > " +
                     answered.string() +
                     "; fi\n"
                     "PATH=${PATH#*:} exec wasm2c \"$@\"\n");
    const std::string path = std::getenv("PATH");
    setenv("PATH", (tools.string() + ":" + path).c_str(), 1);
    // Declared before the CompiledModules, whose log callback holds it by reference, so that it is
    // still there when that object is destroyed.
    std::vector<std::string> logged;
    // With a limit of 1 s the question is cut off long before the script's 20 s are over.
    CompiledModules compiled({.built_in = {},
                              .cache_dir = scratch() / "unanswered",
                              .probe_time_limit = 1s,
                              .log = [&](const std::string& line) { logged.push_back(line); }});
    auto module = ContractModule::load(wat_to_wasm(mirror_text()), {}, &compiled);
    ASSERT_TRUE(module) << module.error().chain_text();
    // Answered by the interpreter while the tools are still being asked.
    auto summary = module->summarize_state({}, Bytes{7});
    ASSERT_TRUE(summary) << summary.error().chain_text();
    EXPECT_EQ(std::get<Bytes>(*summary), Bytes{7});
    EXPECT_FALSE(module->runs_compiled());
    EXPECT_FALSE(fs::exists(answered)) << "loading the module waited for the tools";

    // Returns once the time limit has ended the question, so from here on the failure text and the
    // logged lines no longer change.
    compiled.wait_until_idle();
    setenv("PATH", path.c_str(), 1);
    EXPECT_FALSE(module->runs_compiled());
    const std::string why =
        "compiled contract modules are off: asking the compilers for their versions: wasm2c ran past its time "
        "limit of 1 s";
    EXPECT_EQ(compiled.last_failure(), why);
    // Comparing the whole vector also fails when the reason is logged twice.
    EXPECT_EQ(logged, std::vector<std::string>{why});
}

TEST(CompiledModules, RemovesWhatOtherToolsCompiledAndCompilesItAnew)
{
    const fs::path directory = scratch() / "other-tools";
    const Bytes module = wat_to_wasm(mirror_text());
    // A C compiler that gives another version: the same compiler, as far as the objects go,
    // but the host cannot know that.
    const fs::path tools = scratch() / "other-cc";
    fs::create_directories(tools);
    // Only the question for the version is answered here; anything else goes to the installed cc.
    // The two runs thus differ in the tools' stamp, the first half of an object's name, while the
    // module's hash is the same.
    write_script(tools / "cc",
                 "#!/bin/sh\n"
                 "if [ \"$1\" = --version ]; then echo 'cc (Other) 99.1'; exit 0; fi\n"
                 "PATH=${PATH#*:} exec cc \"$@\"\n");
    const std::string path = std::getenv("PATH");
    setenv("PATH", (tools.string() + ":" + path).c_str(), 1);
    {
        CompiledModules compiled({.built_in = {}, .cache_dir = directory});
        compile_in(compiled, module);
    }
    // The second instance must meet the installed cc, so that its stamp differs from that of the
    // object already in the directory.
    setenv("PATH", path.c_str(), 1);
    const std::set<std::string> of_other_tools = shared_objects_in(directory);
    ASSERT_EQ(of_other_tools.size(), 1u);
    // And one named the way objects were named before the tools' stamp led their names.
    const std::string unstamped(64, 'a');
    // This name has 67 characters and no dash, so it matches no stamp. The content is plain text,
    // which could not be loaded as an object either.
    std::ofstream(directory / (unstamped + ".so")) << "an object of an earlier version";

    CompiledModules again({.built_in = {}, .cache_dir = directory});
    auto second = ContractModule::load(module, {}, &again);
    ASSERT_TRUE(second);
    // The old objects are removed and the new one is made in the background, so the directory is
    // listed only after this wait.
    again.wait_until_idle();
    EXPECT_TRUE(second->runs_compiled()) << again.last_failure();
    const std::set<std::string> kept = shared_objects_in(directory);
    // One object in all, and neither of the two old names: what remains was compiled by the second
    // instance.
    EXPECT_EQ(kept.size(), 1u);
    EXPECT_FALSE(kept.count(*of_other_tools.begin())) << "the object of the other compiler was kept";
    EXPECT_FALSE(kept.count(unstamped + ".so")) << "the unstamped object was kept";
}

TEST(CompiledModules, LoadsNoCompiledCodeFromADirectoryOthersCouldWrite)
{
    const Bytes module = wat_to_wasm(mirror_text());
    const fs::path private_directory = scratch() / "private";
    {
        // Fills a folder the host accepts. The cases below start from it, so a fitting object lies
        // ready in each of their folders and only the refusal of the folder keeps it from being
        // run.
        CompiledModules compiled({.built_in = {}, .cache_dir = private_directory});
        compile_in(compiled, module);
    }
    auto copy_of_private = [&](const std::string& name) {
        const fs::path copy = scratch() / name;
        fs::copy(private_directory, copy, fs::copy_options::recursive);
        return copy;
    };
    struct Case {
        std::string name;
        // A function rather than a path, so that a folder is made only when its case's turn comes
        // and chown is not tried for a case that is skipped.
        std::function<fs::path()> make;
        std::string reason;
        bool needs_root = false;
    } cases[] = {
        {"open to others",
         [&] {
             const fs::path open = copy_of_private("open");
             // Sets all nine permission bits, the 0777 that the expected reason quotes.
             fs::permissions(open, fs::perms::all);
             return open;
         },
         "is open to other users (mode 0777)"},
        {"a symbolic link",
         [&] {
             // The link leads to the very folder that was accepted above, so it is the link itself
             // that is refused and not what it points to.
             fs::create_directory_symlink(private_directory, scratch() / "link");
             return scratch() / "link";
         },
         "is a symbolic link"},
        {"another user's",
         [&] {
             const fs::path foreign = copy_of_private("foreign");
             // Only the folder changes its owner, not the object in it, and that is enough for the
             // refusal. Giving a file to another user takes root, hence the flag of this case.
             EXPECT_EQ(chown(foreign.c_str(), 65534, 65534), 0);
             return foreign;
         },
         "belongs to another user (uid 65534)", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The case is passed over with a message rather than failed; the other two need no special
        // rights.
        if (c.needs_root && geteuid() != 0) {
            std::cout << "not run as root: the case of " << c.name << " needs chown\n";
            continue;
        }
        const fs::path directory = c.make();
        std::vector<std::string> logged;
        CompiledModules compiled(
            {.built_in = {}, .cache_dir = directory, .log = [&](const std::string& line) { logged.push_back(line); }});
        auto module_there = ContractModule::load(module, {}, &compiled);
        compiled.wait_until_idle();
        ASSERT_TRUE(module_there);
        EXPECT_FALSE(module_there->runs_compiled());
        // The full text joins a fixed beginning, the folder and the reason, for instance "compiled
        // contract modules are off: <folder> is a symbolic link".
        const std::string why = "compiled contract modules are off: " + directory.string() + " " + c.reason;
        EXPECT_EQ(compiled.last_failure(), why);
        EXPECT_EQ(logged, std::vector<std::string>{why});
        // A refused directory costs speed, not service: the interpreter still answers.
        auto summary = module_there->summarize_state({}, Bytes{6});
        ASSERT_TRUE(summary) << summary.error().chain_text();
        EXPECT_EQ(std::get<Bytes>(*summary), Bytes{6});
    }
}

TEST(CompiledModules, NeverUsesAFolderPutInPlaceOfTheCheckedOne)
{
    const fs::path directory = scratch() / "checked";
    const fs::path moved = scratch() / "checked-moved";
    const fs::path other = scratch() / "put-in-place";
    const Bytes first = small_module(1);
    const Bytes second = small_module(2);
    // Another folder, holding an object for the second module, under the same name.
    {
        // Made with the same tools, so the object has exactly the name the host will look for when
        // it loads the second module.
        CompiledModules there({.built_in = {}, .cache_dir = other});
        compile_in(there, second);
    }
    const std::set<std::string> in_other = shared_objects_in(other);

    CompiledModules compiled({.built_in = {}, .cache_dir = directory});
    // Compiling the first module makes the host check and open the directory, and it is this
    // opened folder that must stay in use below.
    compile_in(compiled, first);
    // Checked and used: now moved away, and a link to the other folder in its place.
    fs::rename(directory, moved);
    fs::create_directory_symlink(other, directory);

    // The tools have answered by now, so a host that followed the path again would find the object
    // in the other folder and run compiled at once. That is why the check comes before the wait.
    auto module = ContractModule::load(second, {}, &compiled);
    ASSERT_TRUE(module);
    EXPECT_FALSE(module->runs_compiled()) << "the object of the folder put in its place was loaded";
    compiled.wait_until_idle();
    EXPECT_TRUE(module->runs_compiled()) << compiled.last_failure();
    // Compiled where the checked folder went; nothing made in the other one.
    EXPECT_EQ(shared_objects_in(moved).size(), 2u);
    EXPECT_EQ(shared_objects_in(other), in_other);
    // Counts all entries, so that a build folder or another file left there would show as well,
    // not just a shared object.
    EXPECT_EQ(std::distance(fs::directory_iterator(other), fs::directory_iterator()), 1);
}

TEST(CompiledModules, KeepsItsDirectoryWithinItsSizeLeastRecentlyUsedFirst)
{
    const fs::path directory = scratch() / "bounded";
    // Made by the test because shared_objects_in lists it before the first compile. The
    // permissions are then cut to the owner's, since a folder open to others would be refused.
    fs::create_directories(directory);
    fs::permissions(directory, fs::perms::owner_all);
    std::vector<std::string> objects;  // of the modules 0 to 3
    {
        CompiledModules compiled({.built_in = {}, .cache_dir = directory});
        for (int number = 0; number < 3; ++number) {
            // Objects are named by hashes, so the way to learn which one belongs to a number is to
            // compare the folder before and after its compile.
            const std::set<std::string> known = shared_objects_in(directory);
            compile_in(compiled, small_module(number));
            objects.push_back(new_object_in(directory, known));
        }
    }
    // Made an hour apart, the first one first.
    const auto now = fs::file_time_type::clock::now();
    // Modules 0, 1 and 2 get times of three, two and one hours ago. The time of last writing
    // stands for the last use.
    for (int number = 0; number < 3; ++number)
        fs::last_write_time(directory / objects[number], now - (3 - number) * 1h);
    // The first one used again, the latest.
    {
        CompiledModules compiled({.built_in = {}, .cache_dir = directory});
        // Taking the object from the directory counts as use and renews its time, so the order
        // from oldest to latest becomes 1, 2, 0.
        compile_in(compiled, small_module(0));
    }

    // Room for two and a half objects: the least recently used goes when the directory is
    // opened, the next one when a fourth object is made.
    const uintmax_t size = fs::file_size(directory / objects[0]);
    // The modules differ in one constant, so their objects are taken to be of about equal size.
    // Three need 3.0 sizes where 2.5 are allowed, so object 1, the oldest, goes and two remain.
    CompiledModules bounded({.built_in = {}, .cache_dir = directory, .cache_size_limit = size * 5 / 2});
    auto module = ContractModule::load(small_module(0), {}, &bounded);
    ASSERT_TRUE(module);
    bounded.wait_until_idle();
    EXPECT_EQ(shared_objects_in(directory), (std::set<std::string>{objects[0], objects[2]}));
    compile_in(bounded, small_module(3));
    objects.push_back(new_object_in(directory, {objects[0], objects[2]}));
    // The fourth object brings the need back to 3.0 sizes. Object 2, last used an hour ago, is now
    // the oldest and goes, while object 0 stays although it was made first.
    EXPECT_EQ(shared_objects_in(directory), (std::set<std::string>{objects[0], objects[3]}));
}

// Whether this process has `file_name` mapped, as /proc tells.
bool mapped(const std::string& file_name)
{
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);) {
        // A line of the table ends with the path of the mapped file. The slash makes the name
        // match as a whole file name and not as the tail of a longer one.
        if (line.ends_with("/" + file_name)) return true;
    }
    return false;
}

TEST(CompiledModules, UnloadsTheCodeOfModulesLetGoAndLoadsItAgainWhenNeeded)
{
    const fs::path directory = scratch() / "unloaded";
    const Bytes module = wat_to_wasm(mirror_text());
    CompiledModules compiled({.built_in = {}, .cache_dir = directory});
    std::string object;
    {
        auto loaded = ContractModule::load(module, {}, &compiled);
        ASSERT_TRUE(loaded) << loaded.error().chain_text();
        compiled.wait_until_idle();
        ASSERT_TRUE(loaded->runs_compiled()) << compiled.last_failure();
        object = new_object_in(directory, {});
        ASSERT_FALSE(object.empty());
        EXPECT_TRUE(mapped(object));
    }
    // The CompiledModules still lives here, so it is the end of the module that unloads the code
    // and not the end of the cache.
    EXPECT_FALSE(mapped(object)) << "the code of a module let go stays loaded";

    // Loaded again from the directory, and set up afresh: it answers.
    auto again = ContractModule::load(module, {}, &compiled);
    ASSERT_TRUE(again) << again.error().chain_text();
    // Asked without a wait: the tools have answered and the object is in the directory, so the
    // load itself finds it.
    EXPECT_TRUE(again->runs_compiled());
    EXPECT_TRUE(mapped(object));
    auto summary = again->summarize_state({}, Bytes{8, 9});
    ASSERT_TRUE(summary) << summary.error().chain_text();
    EXPECT_EQ(std::get<Bytes>(*summary), (Bytes{8, 9}));
}

TEST(CompiledModules, StopsTheCompileOfAModuleLetGo)
{
    // A C compiler that marks when it starts a compile and, 30 s later, when it goes on.
    const fs::path tools = scratch() / "slow-cc";
    fs::create_directories(tools);
    const fs::path started = tools / "started";
    const fs::path went_on = tools / "went-on";
    // An argument -o tells a compile from a question for the version. The spaces added around the
    // arguments let it match as a whole word in any place, also first or last.
    write_script(tools / "cc",
                 "#!/bin/sh\n"
                 "case \" $* \" in *\" -o \"*) : > " +
                     started.string() + "; sleep 30; : > " + went_on.string() +
                     ";; esac\n"
                     "PATH=${PATH#*:} exec cc \"$@\"\n");
    const std::string path = std::getenv("PATH");
    setenv("PATH", (tools.string() + ":" + path).c_str(), 1);
    const fs::path directory = scratch() / "let-go";
    CompiledModules compiled({.built_in = {}, .cache_dir = directory});
    {
        auto module = ContractModule::load(small_module(11), {}, &compiled);
        ASSERT_TRUE(module) << module.error().chain_text();
        // Waits up to 60 s (1200 times 50 ms) for the compile to begin. A module let go earlier
        // might have no compile to stop, and the test would show nothing.
        for (int i = 0; i < 1200 && !fs::exists(started); ++i) std::this_thread::sleep_for(50ms);
        ASSERT_TRUE(fs::exists(started)) << compiled.last_failure();
    }
    // If the compile were not stopped, this wait would last until the script's 30 s were over and
    // the second mark was there, so the check below does not depend on timing.
    compiled.wait_until_idle();
    setenv("PATH", path.c_str(), 1);
    EXPECT_FALSE(fs::exists(went_on)) << "the compile of a module let go ran on";
    EXPECT_TRUE(shared_objects_in(directory).empty());
    EXPECT_EQ(compiled.last_failure(), "") << "a compile stopped for a module let go counts as failed";

    // Loaded again, the module is compiled: the stopped compile is not remembered as failed.
    auto again = ContractModule::load(small_module(11), {}, &compiled);
    ASSERT_TRUE(again) << again.error().chain_text();
    compiled.wait_until_idle();
    EXPECT_TRUE(again->runs_compiled()) << compiled.last_failure();
}

TEST(CompiledModules, RemovesTheBuildsOfKilledNodesFromItsDirectory)
{
    const fs::path directory = scratch() / "abandoned";
    fs::create_directories(directory);
    fs::permissions(directory, fs::perms::owner_all);
    // A child that has ended and been waited for leaves a process number that no running process
    // has. Without the waitpid it would stay a zombie, and its number would still count as taken.
    const pid_t gone = fork();
    // Uses _exit so that the child runs none of the exit handlers and static destructors it
    // inherited, such as that of the scratch directory.
    if (gone == 0) _exit(0);
    waitpid(gone, nullptr, 0);
    const fs::path abandoned = directory / ("ab.build-" + std::to_string(gone));
    // The parent of this test is a process that surely runs, and it is not the test itself.
    const fs::path running = directory / ("cd.build-" + std::to_string(getppid()));
    for (const fs::path& build : {abandoned, running}) {
        // Both builds are folders with a file inside, so the abandoned one has to be removed with
        // its contents.
        fs::create_directories(build);
        std::ofstream(build / "module.c") << "/* half written";
    }
    CompiledModules compiled({.built_in = {}, .cache_dir = directory});
    auto module = ContractModule::load(wat_to_wasm(mirror_text()), {}, &compiled);
    compiled.wait_until_idle();
    ASSERT_TRUE(module);
    EXPECT_FALSE(fs::exists(abandoned));
    EXPECT_TRUE(fs::exists(running)) << "the build of a process that runs was removed";
}

}  // namespace
}  // namespace wasm_host
