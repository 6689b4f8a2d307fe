// Resource identifiers of Pavona.dll.
#pragma once

#define IDS_PROJNAME 100
#define IDR_PAVONA 101  // REGISTRY: the application's entries
#define IDR_RFCARD 102  // REGISTRY: the class's entries
