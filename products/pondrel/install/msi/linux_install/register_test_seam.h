#pragma once
// For test programs only: the shipped program never sets this, and nothing
// it reads (arguments, files, environment) can.

// Called with the seconds to wait between two registration-tool attempts,
// instead of sleeping, when set.
extern void (*RegistrationWaitHook)(unsigned seconds);
