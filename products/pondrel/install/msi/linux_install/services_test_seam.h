#pragma once
// For test programs only: the shipped program never sets this, and nothing
// it reads (arguments, files, environment) can.

// How StartService waits between start and status; null: sleeping, as
// shipped. Returns the one set before.
using ServiceWait = void (*)(unsigned seconds);
ServiceWait SetServiceWait(ServiceWait wait);
