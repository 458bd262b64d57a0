// Detaching the process into the background.
#pragma once

// daemon(1, 0): the working directory stays, standard streams go to the null
// device, and the starting process exits with status 0. Up to five attempts
// a second apart; throws SystemException "Cannot daemonize" when all fail.
void daemonize();
