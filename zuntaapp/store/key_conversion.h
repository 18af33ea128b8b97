// Terminal keys that earlier versions stored in the clear are sealed at start.
#pragma once

namespace zunta::app {

class AppDatabase;
class KeyProtection;

// Seals every key still in the clear, all in one transaction (a failure leaves them as they
// were, still working). Gives the number of keys sealed.
int sealClearTerminalKeys(AppDatabase& database, KeyProtection& protection);

}  // namespace zunta::app
