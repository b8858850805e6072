import { useRef } from 'react';
import { initialOf } from '../../lib/format.js';
import { AVATAR_MAX_BYTES, AVATAR_TOO_LARGE } from './avatarLimit.js';

// The round avatar button and its text button both open one hidden file chooser; the chosen
// file is read whole as a data URL and handed up unchanged, or refused (onRefused with the
// reason) when the service would not take it for its size.
export function AvatarChooser({ avatar, displayName, onChosen, onRefused }) {
  const input = useRef(null);
  const choose = () => input.current?.click();

  function read(event) {
    const file = event.target.files?.[0];
    event.target.value = '';
    if (!file) return;
    if (file.size > AVATAR_MAX_BYTES) {
      onRefused(AVATAR_TOO_LARGE);
      return;
    }
    const reader = new FileReader();
    reader.onload = () => {
      if (typeof reader.result === 'string') onChosen(reader.result);
    };
    reader.readAsDataURL(file);
  }

  return (
    <div className="flex items-center gap-4">
      <button
        type="button"
        title="Change avatar"
        onClick={choose}
        className="w-16 h-16 rounded-full bg-kestrune-gradient flex items-center justify-center overflow-hidden shrink-0"
      >
        {avatar ? (
          <img src={avatar} alt="" className="w-16 h-16 rounded-full object-cover" />
        ) : (
          <span className="text-xl font-semibold text-white">{initialOf(displayName)}</span>
        )}
      </button>
      <button type="button" onClick={choose} className="text-sm text-ksblue-400 hover:text-ksblue-500">
        {avatar ? 'Change avatar' : 'Upload avatar'}
      </button>
      <input
        ref={input}
        type="file"
        accept="image/*"
        aria-label="Avatar image file"
        className="hidden"
        onChange={read}
      />
    </div>
  );
}
