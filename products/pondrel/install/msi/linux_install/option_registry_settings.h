#pragma once
// Settings that the install flow carries into the agent's registry: three
// command-line options, and the white-label mark of the injected parameters.

// 1 or 0 from the injected parameters "wl=1" and "wl=0"; -1 (no mark) until
// the install flow reads them.
extern int WhiteLabelMark;

// Stores the vesk, ssl and port options (when given) as text in the values
// that an earlier installation left; a key or value that does not exist is
// passed over, nothing is created. Throws the registry's Common::Error when
// the root cannot be opened or a value cannot be written.
void WriteOptionRegistrySettings();

// Writes "WhiteLabeling" ("1" or "0") into the brand's Global key, creating
// it when missing, and logs the result; without a mark it leaves the value
// as it is. A failed write is only logged.
void WriteWhiteLabelSetting();
