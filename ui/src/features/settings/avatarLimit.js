// The delegate service takes an avatar of at most 8 MiB and says so in these words. A larger
// file is refused here, before it is sent: its request would pass what one request to the
// service may carry, and the service would end the connection instead of answering.
export const AVATAR_MAX_BYTES = 8 * 1024 * 1024;
export const AVATAR_TOO_LARGE = 'avatar image is too large: 8 MiB at most';
