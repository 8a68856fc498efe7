// The overview's live status: the server's WebSocket "/status" pushes, for each domain of the
// session, whether a backup runs, the newest events and the next-backup text. A lost
// connection is made again after a pause that doubles up to half a minute; a "ping" now and
// then keeps the connection, and with it the session, alive while the page stays open.
import { useEffect, useState } from '../lib/html.js';

const PING_EVERY_MS = 60000;
const FIRST_RETRY_MS = 1000;
const LAST_RETRY_MS = 30000;

// domain: the domain whose status the page shows (any case). Gives { status, live }: status is
// the newest { IsDone, RecentHistories?, RemainMinutes? } pushed for it (null until the first),
// live one of "connecting", "live", "reconnecting".
export function useStatusChannel(domain) {
  const [status, setStatus] = useState(null);
  const [live, setLive] = useState('connecting');

  useEffect(() => {
    const wanted = domain.toLowerCase();
    let socket = null;
    let ping = null;
    let retry = null;
    let pause = FIRST_RETRY_MS;
    let ended = false;

    const connect = () => {
      const scheme = window.location.protocol === 'https:' ? 'wss' : 'ws';
      socket = new WebSocket(`${scheme}://${window.location.host}/status`);
      socket.addEventListener('open', () => {
        pause = FIRST_RETRY_MS;
        setLive('live');
        ping = setInterval(() => socket.readyState === WebSocket.OPEN && socket.send('ping'), PING_EVERY_MS);
      });
      socket.addEventListener('message', event => {
        if (typeof event.data !== 'string' || event.data === 'pong') return;
        let message;
        try {
          message = JSON.parse(event.data);
        } catch {
          return;
        }
        const overview = (message && message.overview) || {};
        const key = Object.keys(overview).find(name => name.toLowerCase() === wanted);
        if (key) setStatus(s => ({ ...(s || {}), ...overview[key] }));
      });
      socket.addEventListener('close', () => {
        clearInterval(ping);
        if (ended) return;
        setLive('reconnecting');
        retry = setTimeout(connect, pause);
        pause = Math.min(pause * 2, LAST_RETRY_MS);
      });
    };

    connect();
    return () => {
      ended = true;
      clearInterval(ping);
      clearTimeout(retry);
      if (socket) socket.close();
    };
  }, [domain]);

  return { status, live };
}
