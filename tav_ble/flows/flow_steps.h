// Steps that every flow shares.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "args.h"
#include "ble.h"
#include "flow_env.h"

namespace tav {

// Configures the process-wide log from -dbg, -dbgf and -dbgo. When the
// format or the log file cannot be used, gives the reason (the caller says
// it on standard error: the log cannot).
std::optional<std::string> setupLogging(const Args& args);

// The flow's port factory with every port watching env's interruption and
// telling env when its device has gone.
PortFactory watchedPorts(FlowEnv& env);

// The first two steps of every flow: the log set up, then the adapter's port
// opened with -d and -b. Nothing when either fails (the failure is reported).
std::unique_ptr<BleClass> startFlow(const Args& args, FlowEnv& env);

// The probe. An adapter that is not the maker's is reported as
// "\t\tGeneric Ble adapter", with the reason logged at `level` (ERROR where
// that ends the flow), and gives false.
bool recognised(BleClass& ble, const Args& args, const FlowEnv& env, int level);

// Ends a flow that the user interrupted: the open step line (or an empty
// one) closes with "INTERRUPTED", a CRITICAL log line names the signal, and
// the status is a failure.
int endInterrupted(const FlowEnv& env);

// Ends a failed flow whose port went away during the run: the last ERROR
// line says so, after whatever the flow said about the exchange that failed.
int endPortGone(const Args& args, const FlowEnv& env);

// A one-shot step line: "text ....... OK".
void stepOk(std::string_view text);

// A console line that says how the flow ends ("UART fail"); the run's
// reporter is told of it too.
void printOutcome(const FlowEnv& env, std::string_view line);

// A plain console line; the line feed is added. Nothing with the console off.
void printLine(std::string_view text);

}  // namespace tav
