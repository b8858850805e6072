import { useEffect, useState } from 'react';
import { cachedAvatar, fetchAvatar } from '../lib/avatars.js';
import { initialOf } from '../lib/format.js';

export const avatarSizes = {
  xs: { box: 'w-7 h-7', text: 'text-xs' },
  sm: { box: 'w-9 h-9', text: 'text-sm' },
  md: { box: 'w-16 h-16', text: 'text-xl' },
};

export function Avatar({ name, avatarFreenetKey, size, shrink = true }) {
  const [picture, setPicture] = useState(() => cachedAvatar(avatarFreenetKey));

  useEffect(() => {
    if (!avatarFreenetKey) {
      setPicture(null);
      return undefined;
    }
    const cached = cachedAvatar(avatarFreenetKey);
    if (cached) {
      setPicture(cached);
      return undefined;
    }
    let shown = true;
    fetchAvatar(avatarFreenetKey).then(
      (address) => {
        if (shown) setPicture(address || null);
      },
      () => {},
    );
    return () => {
      shown = false;
    };
  }, [avatarFreenetKey]);

  const { box, text } = avatarSizes[size];
  if (picture) {
    return (
      <img
        src={picture}
        alt=""
        className={shrink ? `${box} rounded-full object-cover shrink-0` : `${box} rounded-full object-cover`}
      />
    );
  }
  return (
    <div
      className={
        shrink
          ? `${box} rounded-full bg-kestrune-gradient flex items-center justify-center shrink-0`
          : `${box} rounded-full bg-kestrune-gradient flex items-center justify-center`
      }
    >
      <span className={`${text} font-semibold text-white`}>{initialOf(name)}</span>
    </div>
  );
}
