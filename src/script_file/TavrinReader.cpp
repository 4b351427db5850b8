#include "TavrinReader.h"
CTavrinReader1::CTavrinReader1() = default;
CTavrinReader1::~CTavrinReader1() = default;
