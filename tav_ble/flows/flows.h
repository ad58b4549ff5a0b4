// The subcommand handlers. Each returns the process exit status: 0 when it
// ran to its end, -1 at the first failure.
#pragma once

#include "args.h"
#include "flow_env.h"

namespace tav {

inline constexpr int EXIT_OK = 0;
inline constexpr int EXIT_FAIL = -1;

int dummyFunc(const Args& args, FlowEnv& env);
int infoFunc(const Args& args, FlowEnv& env);
int updateFunc(const Args& args, FlowEnv& env);
int bootloaderFunc(const Args& args, FlowEnv& env);
int seFunc(const Args& args, FlowEnv& env);
int uartFunc(const Args& args, FlowEnv& env);
int radiotestFunc(const Args& args, FlowEnv& env);

}  // namespace tav
