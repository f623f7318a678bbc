/* The identifiers the Tonavex headers declare (CLSID_Tonavex, IID_ITonavex, ...), defined once:
   tonavex_uuid.lib, linked by the module, the test programs and any host, as the system's own
   identifiers come from uuid.lib and dmoguids.lib. The system headers are read first, so that
   only these identifiers are defined here; the parameter interfaces' come from dmoguids.lib. */
#include "tonavex/com_base.h"
#include "tonavex/media_params.h"

#include <initguid.h>

#include "tonavex/tonavex.h"
