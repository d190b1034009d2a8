#!/bin/sh
# xrdp runs this as the user in the session's environment when a client
# reconnects to the session (sesman.ini: ReconnectScript=reconnectwm.sh).
# The client left before, so the agent first removes the drives it had
# connected, then repeats the handshake with the new client.
/usr/lib/quorvane/qvdmp-session-event disconnect || true
/usr/lib/quorvane/qvdmp-session-event reconnect || true
