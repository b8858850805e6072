/** @type {import('tailwindcss').Config} */
export default {
  // Test files are left out so that classes named only in tests never reach the stylesheet.
  content: ['./index.html', './src/**/*.{js,jsx}', '!./src/**/*.test.{js,jsx}', '!./src/testing/**'],
  // Words of the page's script that are no class names but read like utilities: the window
  // event that the long lists follow.
  blocklist: ['resize'],
  theme: {
    extend: {
      colors: {
        ink: {
          950: '#0a0a0d',
          900: '#121216',
          850: '#17171d',
          800: '#1e1e26',
          700: '#2a2a34',
        },
        ksblue: {
          400: '#7c9bff',
          500: '#5b7cfa',
          600: '#4661e0',
        },
        kscyan: {
          400: '#4fd8f5',
        },
        kspurple: {
          500: '#a866f0',
        },
      },
      backgroundImage: {
        'kestrune-gradient': 'linear-gradient(135deg, #5b7cfa, #a866f0)',
      },
    },
  },
  plugins: [],
};
