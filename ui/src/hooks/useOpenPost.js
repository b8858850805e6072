import { useState } from 'react';
import { errorText } from '../lib/errorText.js';

// Opening one post of a list inside a view: the row being opened is marked while `load`
// runs; a failure goes to the view's error line and leaves the list as it was.
export function useOpenPost(load, setError) {
  const [openPost, setOpenPost] = useState(null);
  const [opening, setOpening] = useState(null);

  async function open(item) {
    setOpening(item.post_id);
    setError(null);
    try {
      setOpenPost(await load(item));
    } catch (failure) {
      setError(errorText(failure));
    } finally {
      setOpening(null);
    }
  }

  return { openPost, opening, open, close: () => setOpenPost(null) };
}
