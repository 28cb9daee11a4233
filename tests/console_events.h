// Console stop events for the Windows tests, which have them in place of kill(2) with
// SIGINT: Ctrl-C and Ctrl-Break reach every program on a console.
#pragma once

namespace veldrix::testing {

enum class ConsoleEvent { ctrl_c, ctrl_break };

// Gives this test program a console of its own, which the programs it starts from now
// on share, so that the events it sends reach them and no other test's; this program
// itself ignores them. Call it before starting the programs.
void use_console_of_our_own();

// Sends `event` to every program on this program's console; false when the system
// cannot deliver it (wine has no Ctrl-Break).
bool send_console_event(ConsoleEvent event);

}  // namespace veldrix::testing
