#include "TavrinOperator.h"
CTavrinOperator1::CTavrinOperator1() = default;
CTavrinOperator1::~CTavrinOperator1() = default;
