import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import './styles/page.css';
import { InstallerPage } from './view/InstallerPage.jsx';

createRoot(document.getElementById('root')).render(
  <StrictMode>
    <InstallerPage />
  </StrictMode>,
);
