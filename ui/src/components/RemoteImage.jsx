import { createContext, useContext, useEffect, useState } from 'react';

// A picture in a post names an address of its publisher's choosing: fetching it would tell
// that server who reads the post, and when. So a post's picture is fetched only when the
// reader asks for it; until then a placeholder names the host and the alternative text.
// The page's content policy lets no picture load from another origin, so the click fetches
// the bytes (without cookies or referrer) and draws them from a blob address.

const IMAGE_CLASS = 'rounded-lg max-w-full my-4';
// A picture bigger than this is not held by the page.
export const REMOTE_IMAGE_MAX_BYTES = 16 * 1024 * 1024;

// The sources the reader chose to load in this view of a post, so that a picture drawn again
// (a slice of the body drawn anew) does not ask a second time.
const LoadedSources = createContext(null);

export function LoadedImagesScope({ children }) {
  const [sources] = useState(() => new Set());
  return <LoadedSources.Provider value={sources}>{children}</LoadedSources.Provider>;
}

export function imageHost(src) {
  try {
    return new URL(src, document.baseURI).host || src;
  } catch {
    return src;
  }
}

async function readCapped(response, maxBytes) {
  const declared = Number(response.headers.get('content-length'));
  if (declared > maxBytes) throw new Error('the image is too large');
  if (!response.body) return new Blob([]);
  const reader = response.body.getReader();
  const chunks = [];
  let total = 0;
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    total += value.byteLength;
    if (total > maxBytes) {
      await reader.cancel();
      throw new Error('the image is too large');
    }
    chunks.push(value);
  }
  return new Blob(chunks, { type: response.headers.get('content-type') ?? '' });
}

export async function fetchImage(src, signal) {
  const response = await fetch(src, { credentials: 'omit', referrerPolicy: 'no-referrer', signal });
  if (!response.ok) throw new Error(`the server answered ${response.status}`);
  return readCapped(response, REMOTE_IMAGE_MAX_BYTES);
}

// attempt: 0 until the reader asks; each further ask (after a failure) fetches again.
function useFetchedImage(src, attempt) {
  const [state, setState] = useState({ kind: 'idle' });
  useEffect(() => {
    if (attempt === 0) return undefined;
    const abort = new AbortController();
    let address = null;
    setState({ kind: 'loading' });
    fetchImage(src, abort.signal).then(
      (blob) => {
        address = URL.createObjectURL(blob);
        setState({ kind: 'loaded', address });
      },
      (failure) => {
        if (!abort.signal.aborted) setState({ kind: 'error', message: failure?.message ?? String(failure) });
      },
    );
    return () => {
      abort.abort();
      if (address) URL.revokeObjectURL(address);
    };
  }, [src, attempt]);
  return state;
}

export function RemoteImage({ src, alt }) {
  const loadedSources = useContext(LoadedSources);
  const [attempt, setAttempt] = useState(() => (src && loadedSources?.has(src) ? 1 : 0));
  const image = useFetchedImage(src, attempt);

  // An emptied source (an address the URL filter refused) shows no picture.
  if (!src) return <img alt={alt} className={IMAGE_CLASS} />;
  if (image.kind === 'loaded') return <img src={image.address} alt={alt} className={IMAGE_CLASS} />;

  const host = imageHost(src);
  const load = () => {
    loadedSources?.add(src);
    setAttempt((previous) => previous + 1);
  };
  let action = 'Click to load';
  if (image.kind === 'loading') action = 'Loading…';
  if (image.kind === 'error') action = `Could not load it: ${image.message}`;
  return (
    <button
      type="button"
      onClick={load}
      disabled={image.kind === 'loading'}
      title={src}
      className="my-4 flex max-w-full flex-col items-start gap-0.5 rounded-lg border border-dashed border-ink-700 bg-ink-900 px-3.5 py-2.5 text-left text-sm text-neutral-400 hover:border-ksblue-500 [overflow-wrap:anywhere]"
    >
      <span className="font-semibold text-neutral-200">Image from {host}</span>
      {alt ? <span>{alt}</span> : null}
      <span className="text-xs text-neutral-500">{action}</span>
    </button>
  );
}
