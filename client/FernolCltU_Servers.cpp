#include "FernolCltU.h"

// Connecting servers, handing out jobs and collecting their strips come with the
// calculator contract; until then these handlers are connected and do nothing.

void TForm1::bConnectClick() {}

void TForm1::cLocalClick() {}

void TForm1::bStartClick() {}

void TForm1::Timer1Timer() {}
