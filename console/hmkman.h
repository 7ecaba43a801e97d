// The console's manual page, printed by the usage and by "man".
#pragma once

extern const char hmkMan[];
