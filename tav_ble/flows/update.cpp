// `update`, `bootloader` and `se`: write a new image into the adapter's flash,
// trigger its installation, wait for the adapter to come back and accept the
// update only when the version concerned has grown.

#include "aux/console.h"
#include "ble.h"
#include "failure_report.h"
#include "flow_steps.h"
#include "flows.h"
#include "aux/utf8_path.h"
#include "log/logging.h"

namespace tav {
namespace {

constexpr uint32_t DEFAULT_IMAGE_ADDRESS = 0x78000;
// Older bootloaders cannot take an application image placed in the window.
constexpr uint32_t WINDOW_BOOTLOADER_VERSION = 0x02030003;
// Measured on env's clock, so a virtual clock can run the wait out; the timeout message in
// runUpdate spells out the same 30 s and must be changed with it.
constexpr double UPDATE_WAIT_SECONDS = 30.0;
constexpr double PROBE_PAUSE_SECONDS = 0.1;
constexpr const char* kSpinnerFrames[] = {"*  ", " * ", "  *", " * "};

enum class Kind { Application, Bootloader, SecureElement };

// What sets the three commands apart, so that runUpdate can serve them all. The pointer to member
// picks the version field that is printed and compared before and after the installation; the kind
// decides the use of the window and the trigger.
struct UpdateKind {
    Kind kind;
    const char* versionLabel;
    std::optional<uint32_t> BoardInfo::*version;
    const char* what;  // the image's name in messages
};

constexpr UpdateKind kApplication{Kind::Application, "\t\tAPP VERSION: \t\t",
                                  &BoardInfo::sdk_version, "application"};
constexpr UpdateKind kBootloader{Kind::Bootloader, "\t\tBOOTLOADER VERSION: \t\t",
                                 &BoardInfo::bootloader_version, "bootloader"};
constexpr UpdateKind kSecureElement{Kind::SecureElement, "\t\tSE VERSION: \t\t",
                                    &BoardInfo::se_version, "Secure Element"};

void printVersion(const UpdateKind& kind, uint32_t version) {
    printLine(std::string(kind.versionLabel) + versionHex(version));
}

std::string infoHint(const Args& args) {
    return "run `tav_ble info -d " + *args.device + "` to see what the adapter runs now";
}

// The window counts only when both bounds and the page size are known; one missing value means
// loading without it.
bool hasWindow(const BoardInfo& info) {
    return info.image_base_min && info.image_base_max && info.page_size;
}

// Only an application also depends on the bootloader's version: 0x02030002 loads without the
// window, 0x02030003 with it. hasWindow is tested first, so the version is read only when a window
// exists, and the record must then hold it.
bool usesWindow(const UpdateKind& kind, const BoardInfo& info) {
    if (kind.kind == Kind::Application) {
        return hasWindow(info) && *info.bootloader_version >= WINDOW_BOOTLOADER_VERSION;
    }
    return hasWindow(info);
}

// Sends the command's trigger; false only when a failed trigger ends the flow.
bool trigger(const UpdateKind& kind, BleClass& ble, const BoardInfo& info, uint32_t start) {
    // Only a refused bootloader command stops the flow here. The results of the other triggers are
    // not looked at; for them the wait and the version comparison in runUpdate decide whether the
    // installation worked.
    switch (kind.kind) {
        case Kind::Application:
            // Without both bounds in the record, a plain reset takes the place of the update
            // command and the start address is not sent.
            if (info.image_base_min && info.image_base_max) {
                ble.update(start);
            } else {
                ble.softReset();
            }
            return true;
        case Kind::Bootloader:
            if (!ble.bootloader(start)) {
                log::critical("Update bootloader - fail");
                log::error(
                    "the adapter did not accept the bootloader install command: the image "
                    "stays in its flash, not installed");
                return false;
            }
            return true;
        case Kind::SecureElement:
            ble.se(start);
            return true;
    }
    // Each Kind returns inside the switch; this covers a value outside the enum. A new Kind needs
    // its own case, or its flow ends here without a message.
    return false;
}

// Probes the adapter under a spinner until it answers or the wait runs out.
// The limit is tested before each pass; a probe under way is completed. An
// interruption ends the wait without success.
bool waitForAdapter(BleClass& ble, const FlowEnv& env) {
    Clock& clock = *env.clock;
    const double start = clock.now();
    printStatus("Waiting for update");
    size_t frame = 0;
    // A pass that begins at 29.9 s still completes its probe and can succeed after the limit.
    // False means either a timeout or an interruption, so the caller has to tell them apart.
    while (clock.now() - start < UPDATE_WAIT_SECONDS && !interrupted(env)) {
        printStatus(std::string("Waiting for update[") + kSpinnerFrames[frame] + "]");
        if (ble.test()) {
            return true;
        }
        // Wraps after the last frame: index 3 is followed by 0.
        frame = (frame + 1) % std::size(kSpinnerFrames);
        // The pause ends early on an interruption, so Ctrl-C takes effect at the next loop test.
        clock.sleepUnless(PROBE_PAUSE_SECONDS, env.interruption);
    }
    return false;
}

// The order matters: the version is read before anything is written, the image is loaded in full
// before the trigger, and the version is read again only after the adapter answers. The old record
// also chooses the window and the trigger, so a failed first read stops the flow with the flash
// untouched.
int runUpdate(const UpdateKind& kind, const Args& args, FlowEnv& env) {
    const std::string filename = absoluteUtf8(*args.filename);
    const auto adapter = startFlow(args, env);
    if (!adapter) {
        return EXIT_FAIL;
    }
    BleClass& ble = *adapter;
    if (!recognised(ble, args, env, log::ERROR)) {
        return EXIT_FAIL;
    }
    stepOk("Openning port");
    ble.softReset();
    const auto before = ble.getBoardInfo();
    if (!before) {
        return failWith(env,
                        "the adapter on " + *args.device +
                            " did not send its board information: nothing was written; try again, "
                            "and if it persists, reset the adapter");
    }
    reporter(env).board("before", *before);
    // Reads the field named by the kind; the record must hold it, as it is not tested here or for
    // the second reading.
    const uint32_t old_version = *((*before).*kind.version);
    printVersion(kind, old_version);

    // All three stay empty unless the window is used, so loadFileFunc gets either the complete
    // window or none of it.
    std::optional<uint32_t> base_min, base_max, page_size;
    if (usesWindow(kind, *before)) {
        base_min = before->image_base_min;
        base_max = before->image_base_max;
        page_size = before->page_size;
    }
    const bool boot = kind.kind == Kind::Bootloader;
    // The board's family name goes along only for a bootloader image without the force option;
    // otherwise nothing is passed. The result is the address that the trigger needs, empty when
    // loading failed.
    const auto start =
        ble.loadFileFunc(filename, DEFAULT_IMAGE_ADDRESS, base_min, base_max, page_size, boot,
                         boot && !args.force ? before->family_name : std::nullopt);
    // An image cut short by an interruption must never be installed; the
    // ports refuse to send once interrupted, this keeps the flow honest too.
    if (!start || interrupted(env)) {
        return EXIT_FAIL;
    }
    if (!trigger(kind, ble, *before, *start)) {
        return EXIT_FAIL;
    }
    stepOk("Soft update reset");
    const bool back = waitForAdapter(ble, env);
    // Tested before the result of the wait, because an interrupted wait also gives false and would
    // be reported as a timeout.
    if (interrupted(env)) {
        return EXIT_FAIL;
    }
    printLine("");
    // A timeout does not prove that the installation failed, so the message leaves both
    // possibilities open and points to `info`.
    if (!back) {
        finallizeStepStatus("", "TIMEOUT");
        return failWith(env,
                        "the adapter did not answer within 30 s of the install command: it may "
                        "still be installing, or the image did not start; " +
                            infoHint(args));
    }
    // The adapter answering is not proof of success: it may have come back with its old image, so
    // the record is read afresh.
    const auto after = ble.getBoardInfo();
    if (!after) {
        return failWith(
            env, "the adapter came back but did not send its board information; " + infoHint(args));
    }
    reporter(env).board("after", *after);
    const uint32_t new_version = *((*after).*kind.version);
    printVersion(kind, new_version);
    // An equal version fails too: installing 0x02030003 over 0x02030003 ends as "NOT UPDATE",
    // because the version alone cannot show that the image was replaced.
    if (old_version >= new_version) {
        finallizeStepStatus("", "NOT UPDATE");
        return failWith(env,
                        std::string("the ") + kind.what + " version did not grow (" +
                            versionHex(old_version) + " before, " + versionHex(new_version) +
                            " after): the adapter did not install the image, or its version is not "
                            "newer than the one it replaces");
    }
    stepOk("UPDATE");
    // A port that does not close cleanly makes the command fail, although the update has already
    // been reported as OK.
    if (!ble.disconnect()) {
        return EXIT_FAIL;
    }
    stepOk("Close port");
    return EXIT_OK;
}

}  // namespace

// The three handlers differ only in the descriptor they pass; a change to the sequence in
// runUpdate reaches all of them.
int updateFunc(const Args& args, FlowEnv& env) {
    return runUpdate(kApplication, args, env);
}
int bootloaderFunc(const Args& args, FlowEnv& env) {
    return runUpdate(kBootloader, args, env);
}
int seFunc(const Args& args, FlowEnv& env) {
    return runUpdate(kSecureElement, args, env);
}

}  // namespace tav
