const paragraphs = {
  problem:
    'Science relies on immutable, verifiable data. But right now, the global scientific record is hosted on centralized servers vulnerable to political interference, corporate interests, and silent scrubbing. When a government or institution decides a climate dataset, geological survey, or epidemiological study is politically inconvenient, it only takes one admin command to wipe it from the public record.',
  purpose: 'We built this platform to fix that single point of failure.',
  protocol:
    "This is a sovereign, decentralized publishing protocol designed specifically to protect scientific truth. We don't rely on centralized cloud providers, we don't have host databases, and we do not have a kill switch.",
  distribution:
    'Instead of living on a central server, the research and datasets published here are broken down, encrypted, and distributed globally across a peer-to-peer network using WebAssembly state contracts.',
  addressing:
    'Data is content-addressed and retrieved via cryptographic hashes. This means if a third party attempts to alter even a single comma in a published dataset, the cryptographic hash changes entirely, instantly proving the data was tampered with. It is mathematically impossible to silently alter or censor the work hosted on this network.',
  mission:
    'We are giving researchers, journalists, and scientists an unstoppable distribution channel. By stripping control away from centralized authorities, we ensure that empirical data and scientific fact remain permanently accessible to anyone, anywhere, regardless of local censorship laws or firewall restrictions.',
  closing: "Scientific fact shouldn't have a server admin. Now, it doesn't.",
};

const headingClass = 'text-lg font-semibold text-neutral-100 pt-2';

export function AboutView() {
  return (
    <div className="px-6 py-5 max-w-2xl mx-auto">
      <h1 className="text-xl font-semibold text-neutral-100 mb-5">About</h1>
      <div className="space-y-5 text-[15px] leading-relaxed text-neutral-300">
        <p>{paragraphs.problem}</p>
        <p>{paragraphs.purpose}</p>
        <p>{paragraphs.protocol}</p>
        <h2 className={headingClass}>The Architecture of Truth</h2>
        <p>{paragraphs.distribution}</p>
        <p>{paragraphs.addressing}</p>
        <h2 className={headingClass}>Our Mission</h2>
        <p>{paragraphs.mission}</p>
        <p className="text-lg font-semibold bg-kestrune-gradient bg-clip-text text-transparent py-2">
          {paragraphs.closing}
        </p>
      </div>
    </div>
  );
}
