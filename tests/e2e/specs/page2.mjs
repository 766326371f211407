// Search, playlists, settings and the tool set-up dialog against the real back end.
export default [];
