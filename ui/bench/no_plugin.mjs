// Stands in for remark-gfm in the Markdown shapes benchmark: a plug-in that adds nothing.
export default function noPlugin() {}
